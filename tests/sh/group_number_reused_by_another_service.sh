# web's up ends while its daemon, in a group of its own, runs on; b, started by brenk +
# from this shell, gets the number of web's up for its group (the pids set back to it).
# web's daemon is killed: its respawn signals nothing of b's. $1 is tests/sh/boot.sh.
. "$1"
boot_run run
await "web runs; watched for respawn"
up=$(cat /run/web.up)
daemon=$(cat /run/web.daemon)
# Its first look after it was found, which sees its own group.
await "web does not read as running"
gone "$up"
echo $((up - 2)) > /proc/sys/kernel/ns_last_pid
$BRENK + b
i=0
until [ -s /run/b.sleep ] || [ $i -ge 3000 ]; do sleep 0.01; i=$((i + 1)); done
b=$(cat /run/b.sleep)
[ "$(ps -o pgid= -p "$b" | tr -d ' ')" = "$up" ] && echo "b's group has the number of web's up"
kill -9 "$daemon"
await "web runs; watched for respawn" 2
kill -0 "$b" && echo "b's daemon lives"
boot_term
grep -c "^brenk-boot: b stopped" /run/boot.out
