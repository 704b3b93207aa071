# w's down signals its daemon and returns; the daemon takes a while to end. Ten times:
# brenk - w holds, whenever the daemon ends, and brenk + has it watched again.
# $1 is tests/sh/boot.sh.
. "$1"
boot_run run
await "w runs; watched for respawn"
for round in $(seq 10); do
    pid=$(cat /run/w.pid)
    $BRENK - w
    await "w stopped by brenk; not respawned" $round
    gone $pid
    $BRENK + w > /dev/null
    await "w runs; watched for respawn" $((round + 1))
done
pgrep -c -f '^/bin/sh /etc/sv/w/run'
boot_term
grep -c "starting it again" /run/boot.out || true
