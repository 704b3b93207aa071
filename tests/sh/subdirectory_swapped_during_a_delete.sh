# nobody owns web/data and keeps swapping its directory a and its file f into each
# other's place while d removes the tree: every d removes it all, and nothing outside
# (/etc/keep, which a link in a points to) is touched. $1 is tests/exchange.py.
fails=0
for i in $(seq 150); do
    mkdir -p /etc/sv/web/data/a
    printf '#!/bin/sh\ntrue\n' > /etc/sv/web/up
    chmod 755 /etc/sv/web/up
    touch /etc/sv/web/data/f
    ln -s /etc/keep /etc/sv/web/data/a/link
    chown -R nobody /etc/sv/web/data
    rm -f /dev/shm/swapping
    setpriv --reuid=nobody --regid=nogroup --clear-groups \
        /usr/bin/python3 "$1" /etc/sv/web/data/a /etc/sv/web/data/f /dev/shm/swapping & pid=$!
    while [ ! -e /dev/shm/swapping ]; do sleep 0.01; done
    $BRENK d web > /run/d.out || { fails=$((fails + 1)); cat /run/d.out; }
    kill $pid
    wait $pid 2>/dev/null
    rm -rf /etc/sv/web
done
echo "failed $fails"
cat /etc/keep
