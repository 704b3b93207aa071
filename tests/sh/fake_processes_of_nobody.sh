# Processes of user nobody named like v's and w's: v does not read as running, so that its
# up runs at boot; w's real daemon is respawned when it dies; the stop leaves them alone.
# $1 is tests/sh/boot.sh.
. "$1"
for name in v w; do
    setpriv --reuid=nobody --regid=nogroup --clear-groups perl -e "\$0 = '/etc/sv/$name/serve'; sleep 1000" &
done
until [ "$(pgrep -c -u nobody -f '^/etc/sv/')" = 2 ]; do sleep 0.01; done
$BRENK i v | grep active
boot_run run
await "w runs; watched for respawn"
old=$(daemon_of w)
aged $old
kill -9 $old
await "w runs; watched for respawn" 2
boot_term
grep -v "runs; watched" /run/boot.out
pgrep -c -u nobody -f '^/etc/sv/'
pkill -u nobody perl
