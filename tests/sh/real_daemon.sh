# real_daemon.sh NAME PROBE [PREPARE [look-alikes]]: the service NAME of examples/daemons, on a free
# port of 127.0.0.1 (its data and configuration, where it keeps any, in /run/NAME-data,
# made by PREPARE), started and stopped through brenk; PROBE, a /bin/sh command that may
# use $port and $data, succeeds while the daemon serves. A second brenk + of the running
# service starts nothing; a pid file left by a crash, naming a pid that another process
# has taken since, starts it all the same and leaves that process alone. With
# look-alikes, that process is user nobody's and calls itself a script of the service.
# $BRENK_EXAMPLES is examples/daemons.
. "$(dirname "$0")/serving.sh"
name=$1 probe=$2 prepare=${3:-}
port=$(free_port)
data=/run/$name-data
cp -R "$BRENK_EXAMPLES/$name" /etc/sv/
sed -i "s|^PORT=.*|PORT=$port|; s|^DIR=.*|DIR=$data|; s|^CONF=.*|CONF=$data|" "/etc/sv/$name/run"
eval "$prepare"
serves() { eval "$probe" > /dev/null 2>&1; }
runs() { pgrep -f "^/bin/sh /etc/sv/$name/run" | wc -l; }
if [ "${4:-}" = look-alikes ]; then
    # With look-alikes: a look-alike of user nobody on the recorded pid, calling itself a
    # script of the service, live, then stopped: + starts the real daemon all the same, -
    # stops it and leaves the look-alike alone, and nothing waits on it.
    for state in live stopped; do
        setpriv --reuid=nobody --regid=nogroup --clear-groups bash -c "exec -a '/bin/sh /etc/sv/$name/run' sleep 1000" &
        fake=$!
        i=0
        until tr '\0' ' ' < "/proc/$fake/cmdline" 2>/dev/null | grep -q "^/bin/sh /etc/sv/$name/run" || [ $i -ge 3000 ]; do
            sleep 0.01
            i=$((i + 1))
        done
        [ $state = stopped ] && kill -STOP $fake
        echo $fake > "/run/brenk-$name.pid"
        $BRENK + "$name"
        await_serving
        $BRENK - "$name"
        serves || echo "serves no more"
        kill -0 $fake && echo "the $state look-alike lives"
        kill -KILL $fake
        wait $fake 2>/dev/null
        [ "$(runs)" = 0 ] && echo "nothing left"
    done
    exit
fi
$BRENK + "$name"
await_serving
$BRENK i "$name" | grep active
$BRENK + "$name"
echo "run scripts after a second +: $(runs)"
$BRENK - "$name"
$BRENK i "$name" | grep active
serves || echo "serves no more"
[ -s "/var/log/sv/$name.log" ] && echo "its output in its log"
[ "$(runs)" = 0 ] && echo "nothing left"
# A crash: the pid file stays, and another process has its pid by now.
sleep 1000 &
other=$!
echo $other > "/run/brenk-$name.pid"
$BRENK + "$name"
await_serving
$BRENK - "$name"
kill -0 $other && echo "the other process lives"
kill $other
[ "$(runs)" = 0 ] && echo "nothing left"
