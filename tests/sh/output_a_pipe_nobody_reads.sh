# brenk-boot's output is a pipe that nobody reads, and chatty's daemon fills it: web is
# respawned all the same, and SIGTERM stops everything. $1 is tests/sh/boot.sh.
. "$1"
mkfifo /run/out
exec 3<> /run/out
"$BRENK_BOOT" run > /run/out 2>&1 &
boot=$!
i=0
until [ -n "$(daemon_of web)" ] && [ -n "$(daemon_of chatty)" ]; do
    i=$((i + 1)); [ $i -lt 1000 ] || { echo "never started"; exit 1; }; sleep 0.01
done
old=$(daemon_of web)
aged $old
kill -9 $old
i=0
until new=$(daemon_of web) && [ "$new" != "$old" ]; do
    i=$((i + 1)); [ $i -lt 1000 ] || { echo "never respawned"; exit 1; }; sleep 0.01
done
echo "respawned"
kill -TERM $boot
wait $boot
echo "status $?"
daemon_of web || daemon_of chatty || echo "nothing left"
