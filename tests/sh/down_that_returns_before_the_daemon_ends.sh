# w's down signals its daemon and returns; the daemon takes a while to end. Ten times:
# brenk - w holds, whenever the daemon ends, and brenk + has it watched again.
# $1 is tests/sh/boot.sh.
. "$1"
boot_run run
await "w runs; watched for respawn"
last=
for round in $(seq 10); do
    # The daemon writes its pid as it starts, after brenk-boot may have seen it run.
    i=0
    until pid=$(cat /run/w.pid 2>/dev/null) && [ "$pid" != "$last" ] && kill -0 "$pid" 2>/dev/null; do
        i=$((i + 1))
        [ $i -lt 3000 ] || { echo "no new pid in round $round"; exit 1; }
        sleep 0.01
    done
    last=$pid
    $BRENK - w
    await "w stopped by brenk; not respawned" $round
    gone $pid
    $BRENK + w > /dev/null
    await "w runs; watched for respawn" $((round + 1))
done
daemon_of w | wc -l
boot_term
grep -c "starting it again" /run/boot.out || true
