# Ten services whose daemons take a second to end cleanly after SIGTERM, stopped with the
# grace given (ARGS): how many ended cleanly, the status, and whether the stop kept
# within the grace. $1 is tests/sh/boot.sh; $2 is the grace.
. "$1"
boot_run --grace "$2" run
await "s9 runs; watched for respawn"
begun=$(date +%s%N)
boot_term
echo "within the grace: $(( ($(date +%s%N) - begun) / 1000000 < $2 * 1000 + 500 ))"
echo "clean: $(cat /run/clean 2>/dev/null | wc -l)"
