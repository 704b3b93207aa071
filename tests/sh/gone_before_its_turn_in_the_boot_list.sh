# web runs (started by brenk +) when brenk-boot begins, but it is killed, all of it,
# while the boot list is still at slow, whose up waits for /run/go: at its turn, web is
# started, not told "already running" with nothing of it left. $1 is tests/sh/boot.sh.
. "$1"
$BRENK + web
old=$(daemon_of web)
boot_run run
await_file() {
    i=0
    until [ -e "$1" ]; do
        i=$((i + 1))
        [ $i -lt 3000 ] || { echo "never came: $1"; exit 1; }
        sleep 0.01
    done
}
await_file /run/slow-began
kill -9 $old
gone $old
# What its run left (its sleep of a second): nothing of web is left.
pkill -9 -f '^sleep 1$' || true
i=0
while pgrep -f '^sleep 1$' > /dev/null; do
    i=$((i + 1))
    [ $i -lt 3000 ] || { echo "its sleep never ended"; exit 1; }
    sleep 0.01
done
touch /run/go
await "web runs; watched for respawn"
echo "copies of web: $(daemon_of web | wc -l)"
boot_term
cat /run/boot.out
