# real_daemon.sh NAME PROBE: the service NAME of examples/daemons, on a free port of
# 127.0.0.1, started and stopped through brenk; PROBE, a /bin/sh command that may use
# $port, succeeds while the daemon serves. $BRENK_EXAMPLES is examples/daemons.
name=$1 probe=$2
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cp -R "$BRENK_EXAMPLES/$name" /etc/sv/
sed -i "s/^PORT=.*/PORT=$port/" "/etc/sv/$name/run"
serves() { eval "$probe" > /dev/null 2>&1; }
$BRENK + "$name"
i=0
until serves || [ $i -ge 100 ]; do sleep 0.1; i=$((i + 1)); done
serves && echo "serves"
$BRENK i "$name" | grep active
$BRENK - "$name"
$BRENK i "$name" | grep active
serves || echo "serves no more"
[ -s "/var/log/sv/$name.log" ] && echo "its output in its log"
pgrep -f "^/bin/sh /etc/sv/$name/run" || echo "nothing left"
