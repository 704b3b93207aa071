# Three services whose downs stop their daemons, shell loops, but leave each loop's sleep:
# the stop sends what is left SIGTERM once the downs have returned, and ends cleanly long
# before the grace of 8 s is spent, nothing left. $1 is tests/sh/boot.sh.
. "$1"
boot_run run
await "c runs; watched for respawn"
begun=$(date +%s%N)
boot_term
echo "within half the grace: $(( ($(date +%s%N) - begun) / 1000000 < 4000 ))"
grep -c "stopped$" /run/boot.out
grep -c "failed\|grace" /run/boot.out
pgrep -x sleep || echo "nothing left"
