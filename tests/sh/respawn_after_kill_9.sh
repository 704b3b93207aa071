# web's daemon double-forks away from its up script; kill -9 of it, once it has run for a
# second, is a death that brenk-boot respawns at once. $1 is tests/sh/boot.sh.
. "$1"
boot_run run
await "web runs; watched for respawn"
old=$(daemon_of web)
aged $old
kill -9 $old
await "web runs; watched for respawn" 2
boot_term
cat /run/boot.out
daemon_of web || echo "nothing left"
