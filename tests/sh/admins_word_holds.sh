# brenk - stops web for good, brenk + has it watched again, brenk d has it forgotten;
# a kill -9 between them is respawned. $1 is tests/sh/boot.sh.
. "$1"
boot_run run
await "web runs; watched for respawn"
$BRENK - web
await "web stopped by brenk; not respawned"
sleep 1.5
$BRENK i web | grep active
$BRENK + web
await "web runs; watched for respawn" 2
kill -9 $(pgrep -f '^/bin/sh /etc/sv/web/run')
await "web runs; watched for respawn" 3
$BRENK d web
await "web is gone; no longer watched"
boot_term
cat /run/boot.out
