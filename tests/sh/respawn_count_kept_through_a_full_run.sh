# /run fills up while brenk-boot runs: web's respawn count cannot be written then, and is
# written once there is room again, with no other change. $1 is tests/sh/boot.sh.
. "$1"
mount -t tmpfs -o nr_inodes=64 tmpfs /run
boot_run run
await "web runs; watched for respawn"
i=0
while touch /run/filler$i 2> /dev/null; do i=$((i + 1)); done
old=$(daemon_of web)
aged $old
kill -9 $old
await "web runs; watched for respawn" 2
counts() { $BRENK_METRICS | grep '^brenk_service_respawns_total'; }
echo "full: $(counts)"
rm /run/filler*
i=0
until [ "$(counts)" = 'brenk_service_respawns_total{service="web"} 1' ]; do
    i=$((i + 1))
    [ $i -lt 3000 ] || { echo "never written: $(counts)"; exit 1; }
    sleep 0.01
done
echo "with room: $(counts)"
boot_term
cat /run/boot.out
