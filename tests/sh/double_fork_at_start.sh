# mc's up starts its daemon as Debian's start-memcached does: a child that leads a session
# of its own forks the daemon, writes its pid file and exits. Twenty boots: the daemon is
# watched, never taken for ended at once, and the stop leaves nothing. $1 is
# tests/sh/boot.sh; $2, when given, a pgrep -f pattern of the daemon (else sleep 1000's).
. "$1"
daemon=${2:-^sleep 1000}
bad=0 boots=0
while [ $boots -lt 20 ]; do
    rm -f /run/mc.pid
    boot_run run
    await "mc runs; watched for respawn"
    # Two seconds of the daemon's life, unless brenk-boot takes it for ended before.
    n=0
    until [ "$(ps -o etimes= -p "$(cat /run/mc.pid 2>/dev/null)" | tr -d ' ')" -ge 2 ] 2>/dev/null ||
        grep -q "ended at once" /run/boot.out; do
        n=$((n + 1))
        [ $n -lt 3000 ] || { echo "boot $boots: no daemon"; cat /run/boot.out; exit 1; }
        sleep 0.01
    done
    boot_term > /dev/null
    grep -q "ended at once" /run/boot.out && bad=$((bad + 1)) && cat /run/boot.out
    boots=$((boots + 1))
done
echo "boots with mc ended at once: $bad of $boots"
pgrep -f "$daemon" || echo "nothing left"
