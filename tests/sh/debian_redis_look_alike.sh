# redis of examples/daemons/debian, whose pid file user redis may write, names a
# redis-server of user nobody's (every user may run the binary), live, then stopped:
# root's brenk - stops the real redis and leaves nobody's alone, nothing hangs, and
# brenk + starts the real one again.
. "$(dirname "$0")/serving.sh"
port=$(free_port)
cp -R "$BRENK_EXAMPLES/debian/redis" /etc/sv/
sed -i "s/^port .*/port $port/; s/^bind .*/bind 127.0.0.1/; s|^logfile .*|logfile \"\"|; s|^dir .*|dir /run/redis|" \
    /etc/redis/redis.conf
serves() { redis-cli -p "$port" ping 2>/dev/null | grep -q PONG; }
for state in live stopped; do
    $BRENK + redis
    await_serving
    theirs=$(free_port)
    setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/redis-server --port "$theirs" --bind 127.0.0.1 \
        --save '' --daemonize no --dir /tmp > /dev/null 2>&1 &
    other=$!
    i=0
    until redis-cli -p "$theirs" ping 2>/dev/null | grep -q PONG || [ $i -ge 300 ]; do sleep 0.1; i=$((i + 1)); done
    [ $state = stopped ] && kill -STOP $other
    echo $other > /run/redis/redis-server.pid
    $BRENK - redis
    serves || echo "serves no more"
    kill -0 $other && echo "nobody's $state redis-server lives"
    echo $other > /run/redis/redis-server.pid
    $BRENK + redis
    await_serving
    $BRENK - redis
    kill -KILL $other
    wait $other 2>/dev/null
done
pgrep -x redis-server || echo "nothing left"
