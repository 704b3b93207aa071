# The metrics tell that brenk-boot supervises from its record of itself, its PID and start
# time: killed, it no longer does, although its record is left; a record that names a
# live process started at another time is no supervisor, one that names it rightly is
# (whatever that process holds or is called). $1 is tests/sh/boot.sh.
. "$1"
supervising() { $BRENK_METRICS | grep '^brenk_boot_supervising'; }
boot_run run
await "web runs; watched for respawn"
supervising
kill -9 $target
wait $boot
supervising
test -e /run/brenk/supervisor && echo "record left"
sleep 1000 &
other=$!
echo "$other 1" > /run/brenk/supervisor
supervising
echo "$other $(cut -d ' ' -f 22 /proc/$other/stat)" > /run/brenk/supervisor
supervising
kill $other
