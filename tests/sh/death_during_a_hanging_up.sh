# While hang's up hangs, web's daemon is killed: web is respawned all the same.
# $1 is tests/sh/boot.sh.
. "$1"
boot_run run
await "web runs; watched for respawn"
until pgrep -xf 'sleep 100' > /dev/null; do sleep 0.01; done
old=$(daemon_of web)
aged $old
kill -9 $old
await "web runs; watched for respawn" 2
pgrep -xf 'sleep 100' > /dev/null && echo "hang's up still runs"
boot_term
grep -c "web started" /run/boot.out
