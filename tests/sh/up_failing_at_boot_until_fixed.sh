# ng's up fails at boot while /run/ng.bad is there (a bad directive in its configuration):
# each try is told and waits longer, and once the cause is fixed ng runs again within the
# backoff, watched: its death is a respawn. brenk l ng then shows why it failed, beside
# brenk-boot's lines of it. $1 is tests/sh/boot.sh.
. "$1"
touch /run/ng.bad
boot_run run
await "ng failed to start: exit status 1; starting it again in 2 s"
rm /run/ng.bad
await "ng runs; watched for respawn"
old=$(daemon_of ng)
aged $old
kill -9 $old
await "ng runs; watched for respawn" 2
boot_term
grep -v "runs; watched" /run/boot.out
$BRENK l ng | sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} /T /'
