# +, - and r come while d runs web's down (it runs until /run/go appears): each is refused
# at once. An e that comes then is not held up by the down that runs: it toggles web (out of
# the boot list here), and the deletion drops it all the same.
$BRENK d web > /run/d.out & pid=$!
while [ ! -e /run/started ]; do sleep 0.01; done
for cmd in + - r; do
    $BRENK "$cmd" web
    echo "$cmd: $?"
done
$BRENK e web > /run/e.out & e=$!
sleep 0.2
touch /run/go
wait $pid
echo "d: $?"
wait $e
echo "e: $?"
cat /run/d.out /run/e.out
ls -A /etc/sv
cat /etc/rc.conf
