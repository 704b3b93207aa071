# /var/log/sv is root:adm 0775. A user of adm plants its own .trim.lock there and holds a
# shared flock on web.log, where a trim used to fall back to: neither holds up a start.
chgrp adm /var/log/sv
chmod 0775 /var/log/sv
as_adm="setpriv --reuid=nobody --regid=adm --clear-groups"
$as_adm sh -c 'rm -f /var/log/sv/.trim.lock; echo mine > /var/log/sv/.trim.lock'
$as_adm flock -s /var/log/sv/web.log sh -c 'touch /dev/shm/held; exec sleep 1000' > /dev/null 2>&1 &
while [ ! -e /dev/shm/held ]; do sleep 0.01; done
