# brenk-boot run in a cgroup named brenk.service, as systemd starts it with Delegate=yes:
# it moves itself to the leaf boot, the services go under sv, /run/brenk/cgroup says so,
# and brenk run from a shell outside puts its scripts there too. $1 is tests/sh/boot.sh.
. "$1"
unit=/sys/fs/cgroup/system.slice/brenk.service
mkdir -p $unit
sh -c 'echo 0 > /sys/fs/cgroup/system.slice/brenk.service/cgroup.procs && exec "$BRENK_BOOT" run' > /run/boot.out 2>&1 &
boot=$! target=$!
await "a started"
cat /run/brenk/cgroup
grep -qx "$boot" $unit/boot/cgroup.procs && echo "brenk-boot in boot"
$BRENK + b
grep -c . $unit/sv/a.service/cgroup.procs $unit/sv/b.service/cgroup.procs
[ -e /sys/fs/cgroup/brenk ] || echo "nothing at the root"
boot_term
