# A /run that a daemon's files have filled, block by block, while brenk-boot runs: brenk's
# - and + still record the admin's word and act, and brenk-boot keeps to it. $1 is
# tests/sh/boot.sh.
. "$1"
mount -t tmpfs -o size=512k tmpfs /run
boot_run run
await "web runs; watched for respawn"
cat /dev/zero > /run/filler 2> /dev/null
"$BRENK" - web
echo "-: status $?"
await "web stopped by brenk; not respawned"
"$BRENK" + web
echo "+: status $?"
await "web runs; watched for respawn" 2
boot_term
grep -v "runs; watched" /run/boot.out
