# brenk + a while brenk.service is stopped: the record still names the unit's cgroup, which
# systemd removed, so a's daemon starts in /sys/fs/cgroup/brenk. The next brenk-boot under
# the unit moves it into its cgroup there, reads a as running (no second copy), and its stop
# leaves nothing. $1 is tests/sh/boot.sh.
. "$1"
unit=/sys/fs/cgroup/system.slice/brenk.service
mkdir -p -m 700 /run/brenk
echo $unit/sv > /run/brenk/cgroup
$BRENK + a
grep -c . /sys/fs/cgroup/brenk/a.service/cgroup.procs
mkdir -p $unit
sh -c "echo 0 > $unit/cgroup.procs && exec \"\$BRENK_BOOT\" run" > /run/boot.out 2>&1 &
boot=$! target=$!
await "a already running"
grep -c . $unit/sv/a.service/cgroup.procs
[ -e /sys/fs/cgroup/brenk ] || echo "nothing at the root"
echo "copies: $(pgrep -fc '^web: serving')"
boot_term
cat /run/boot.out
pgrep -f '^web: serving' || echo "nothing left"
