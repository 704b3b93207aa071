# d comes while web's up runs (it runs until /run/go appears): refused at once, nothing
# changed; the start then ends as usual.
$BRENK + web > /run/up.out & pid=$!
while [ ! -e /run/started ]; do sleep 0.01; done
$BRENK d web
echo "d: $?"
touch /run/go
wait $pid
echo "+: $?"
cat /run/up.out
ls /etc/sv /var/log/sv
cat /etc/rc.conf
