# orphans leaves 4,500 processes behind, which brenk-boot reaps; then pids wrap (the
# namespace's next pid set low), so that web's respawned up gets the pid of one of them:
# its end is seen, no up times out, nothing of another is killed. $1 is tests/sh/boot.sh.
. "$1"
boot_run --timeout 60 run
await "orphans started"
await "web runs; watched for respawn"
old=$(daemon_of web)
aged $old
echo 300 > /proc/sys/kernel/ns_last_pid
sleep 1000 &
bystander=$!
kill -9 $old
await "web runs; watched for respawn" 2
kill -0 $bystander && echo "bystander alive"
kill $bystander
boot_term
grep -c "timed out" /run/boot.out || true
