# hang's up never returns: SIGTERM kills it with its group at once, and the stop, its
# grace counted from the SIGTERM, ends within it. $1 is tests/sh/boot.sh.
. "$1"
boot_run --grace 3 run
await "web runs; watched for respawn"
until pgrep -xf 'sleep 100' > /dev/null; do sleep 0.01; done
begun=$(date +%s%N)
boot_term
echo "within the grace: $(( ($(date +%s%N) - begun) / 1000000 < 3000 ))"
grep -v "runs; watched" /run/boot.out
pgrep -xf 'sleep 100' || echo "nothing left"
