# many's up leaves N ($2) processes in its cgroup, and brenk-boot was started with a soft
# limit of 1,024 open files: each is followed, the stop's SIGTERM reaches every one, and the
# stop ends cleanly within the grace, nothing left. $1 is tests/sh/boot.sh.
. "$1"
ulimit -Sn 1024
boot_run run
await "many runs; watched for respawn"
n=0
until [ "$(pgrep -xc sleep)" -ge "$2" ]; do
    n=$((n + 1))
    [ $n -lt 1200 ] || { echo "only $(pgrep -xc sleep) of $2"; exit 1; }
    sleep 0.05
done
begun=$(date +%s%N)
boot_term
echo "within the grace: $(( ($(date +%s%N) - begun) / 1000000 < 8000 ))"
grep -v "runs; watched" /run/boot.out
pgrep -x sleep > /dev/null || echo "nothing left"
