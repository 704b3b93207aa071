# brenk-boot sends READY=1 once the boot list is started; the metrics tell that it
# supervises and how often it respawned web. $1 is tests/sh/boot.sh.
. "$1"
/usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/run/notify")
open("/run/listening", "w").close()
print(s.recv(100).decode(), flush=True)
print(s.recv(100).decode(), flush=True)
' > /run/notified &
listener=$!
while [ ! -e /run/listening ]; do sleep 0.01; done
$BRENK_METRICS | grep -E '^brenk_(boot_supervising|service_respawns_total)'
export NOTIFY_SOCKET=/run/notify
boot_run run
await "web runs; watched for respawn"
kill -9 $(pgrep -f '^/bin/sh /etc/sv/web/run')
await "web runs; watched for respawn" 2
$BRENK_METRICS | grep -E '^brenk_(boot_supervising|service_respawns_total)'
boot_term
wait $listener
cat /run/notified
$BRENK_METRICS | grep -E '^brenk_(boot_supervising|service_respawns_total)'
