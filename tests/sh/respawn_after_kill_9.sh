# web's daemon double-forks away from its up script; kill -9 of it is a death that
# brenk-boot respawns at once. $1 is tests/sh/boot.sh.
. "$1"
boot_run run
await "web runs; watched for respawn"
kill -9 $(pgrep -f '^/bin/sh /etc/sv/web/run')
await "web runs; watched for respawn" 2
boot_term
cat /run/boot.out
pgrep -f '^/bin/sh /etc/sv/web/run' || echo "nothing left"
