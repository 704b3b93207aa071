# Two hosts whose pid namespaces share one cgroup2 tree, as privileged containers on one
# machine may: host b (this shell's namespace) has a process in zweb.service; host a, a
# pid namespace below it, sees it as nobody's. a's brenk i reads zweb inactive, a's
# brenk-boot starts its own zweb, and its stop leaves b's running. $1 is tests/sh/boot.sh.
. "$1"
cg=/sys/fs/cgroup/brenk/zweb.service
mkdir -p $cg
sh -c "echo \$\$ > $cg/cgroup.procs; exec sleep 1000" &
other=$!
until grep -qx $other $cg/cgroup.procs; do sleep 0.01; done
unshare --pid --fork --mount-proc sh -c '"$BRENK" i zweb | grep active'
BOOT_AS_PID1=1 boot_run run
await "zweb runs; watched for respawn"
boot_term
grep -v "runs; watched" /run/boot.out
kill -0 $other && echo "b's zweb lives"
kill $other
