# web's cgroup frozen, as systemctl freeze does: brenk's + - r d fail at once, told, with
# nothing recorded; brenk-boot's respawn fails, told, and is tried again; brenk-boot
# answers SIGTERM meanwhile. Thawed, web is respawned; frozen again, its down fails and
# the stop kills it when the grace is spent. $1 is tests/sh/boot.sh.
. "$1"
boot_run --grace 2 run
await "web runs; watched for respawn"
cg=/sys/fs/cgroup/brenk/web.service
echo 1 > $cg/cgroup.freeze
until grep -q '^frozen 1' $cg/cgroup.events; do sleep 0.01; done
for c in + - r d; do
    timeout 20 "$BRENK" $c web
    echo "$c: status $?"
done
old=$(daemon_of web)
aged $old
kill -9 $old
await "web failed to start: web's cgroup is frozen; starting it again in 2 s"
echo 0 > $cg/cgroup.freeze
await "web runs; watched for respawn" 2
echo 1 > $cg/cgroup.freeze
until grep -q '^frozen 1' $cg/cgroup.events; do sleep 0.01; done
boot_term
grep -v "runs; watched" /run/boot.out
daemon_of web || echo "nothing left"
