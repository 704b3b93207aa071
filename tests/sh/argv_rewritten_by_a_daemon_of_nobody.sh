# web's directory is nobody's, and so is its daemon, which rewrites its process title a
# second in: root runs web's up once, the daemon is followed as it is, and the stop ends
# it. $1 is tests/sh/boot.sh.
. "$1"
chown nobody /etc/sv/web
boot_run run
await "web runs; watched for respawn"
await "it is still the service"
pgrep -c -u nobody -f '^web: serving'
boot_term
grep -c "web started" /run/boot.out
pgrep -f '^web: serving' || echo "nothing left"
