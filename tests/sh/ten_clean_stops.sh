# Services whose daemons take a while to end cleanly after SIGTERM, stopped with the
# grace given: how many ended cleanly, the status, whether the stop kept within the grace,
# and the order in which the downs that note it began. $1 is tests/sh/boot.sh; $2 is the
# grace; $3, if given, a time in seconds the stop is told to have kept within.
. "$1"
last=$(sed -n 's/^SERVICES="\(.* \)*\([^ ]*\)"$/\2/p' /etc/rc.conf)
boot_run --grace "$2" run
await "$last runs; watched for respawn"
begun=$(date +%s%N)
boot_term
took=$(( ($(date +%s%N) - begun) / 1000000 ))
echo "within the grace: $(( took < $2 * 1000 + 500 ))"
[ -z "${3:-}" ] || echo "within $3 s: $(awk "BEGIN { print $took < $3 * 1000 }")"
[ -e /run/downs ] && echo "downs begun:" $(cat /run/downs)
echo "clean: $(cat /run/clean 2>/dev/null | wc -l)"
