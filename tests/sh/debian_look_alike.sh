# debian_look_alike.sh NAME PIDFILE PROBE PREPARE BINARY: the service NAME of
# examples/daemons/debian (as in debian_daemon.sh) crashes, all its processes killed and its
# pid file PIDFILE left; the pid it names is taken since by a process of user nobody's
# running the daemon's own BINARY (any user may run it), live, then stopped. root's brenk -
# leaves it alone and does not wait on it, + starts the real daemon all the same, and - stops
# that one and still leaves nobody's alone.
. "$(dirname "$0")/serving.sh"
name=$1 pidfile=$2 probe=$3 prepare=$4 binary=$5
port=$(free_port)
cp -R "$BRENK_EXAMPLES/debian/$name" /etc/sv/
eval "$prepare"
cg=/sys/fs/cgroup/brenk/$name.service
serves() { eval "$probe" > /dev/null 2>&1; }
left() { cat "$cg/cgroup.procs" 2>/dev/null | wc -l; }
for state in live stopped; do
    $BRENK + "$name"
    await_serving
    i=0
    while [ "$(left)" != 0 ] && [ $i -lt 300 ]; do
        kill -KILL $(cat "$cg/cgroup.procs") 2>/dev/null
        sleep 0.1
        i=$((i + 1))
    done
    serves || echo "crashed"
    setpriv --reuid=nobody --regid=nogroup --clear-groups env LD_PRELOAD="$BRENK_HOLD" "$binary" &
    other=$!
    i=0
    until [ "$(readlink "/proc/$other/exe")" = "$(readlink -f "$binary")" ] || [ $i -ge 300 ]; do sleep 0.1; i=$((i + 1)); done
    [ "$(stat -c %U "/proc/$other")" = nobody ] || echo "no look-alike"
    [ $state = stopped ] && kill -STOP $other
    sed -i "1s/.*/$other/" "$pidfile"
    $BRENK - "$name"
    kill -0 $other && echo "nobody's $state $name lives"
    $BRENK + "$name"
    await_serving
    $BRENK - "$name"
    serves || echo "serves no more"
    kill -0 $other && echo "nobody's $state $name lives on"
    kill -KILL $other
    wait $other 2>/dev/null
    [ "$(left)" = 0 ] && echo "nothing left"
done
