# brenk - stops web for good, brenk + has it watched again, brenk d has it forgotten;
# a kill -9 between them is respawned. $1 is tests/sh/boot.sh.
. "$1"
boot_run run
await "web runs; watched for respawn"
$BRENK - web
await "web stopped by brenk; not respawned"
# Held down: a start now would come at once, in the look that the record's end caused.
$BRENK i web | grep active
$BRENK + web
await "web runs; watched for respawn" 2
old=$(daemon_of web)
aged $old
kill -9 $old
await "web runs; watched for respawn" 3
$BRENK d web
await "web is gone; no longer watched"
boot_term
cat /run/boot.out
