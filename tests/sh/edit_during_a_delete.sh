# While d runs web's down (until /run/go appears, 3 s at most), e of another service is
# not held up: it ends, /run/go appears, and only then down ends.
$BRENK d web > /run/d.out & pid=$!
while [ ! -e /run/started ]; do sleep 0.01; done
$BRENK e db
echo "e: $?"
touch /run/go
wait $pid
echo "d: $?"
cat /run/d.out /etc/rc.conf
