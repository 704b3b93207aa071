# 25 services toggled in and 25 deleted, all at the same moment, in one rc.conf. Prints
# the names in rc.conf, then the services left, each sorted.
list=
for i in $(seq 1 50); do
    mkdir -p /etc/sv/s$i && printf '#!/bin/sh\n' > /etc/sv/s$i/up && chmod 755 /etc/sv/s$i/up
    [ $i -gt 25 ] && list="$list s$i"
done
echo "SERVICES=\"$list\"" > /etc/rc.conf
for i in $(seq 1 50); do
    if [ $i -le 25 ]; then $BRENK e s$i; else $BRENK d s$i; fi > /dev/null &
done
wait
tr ' "' '\n\n' < /etc/rc.conf | grep . | sort -V | tr '\n' ' '
echo
ls /etc/sv | sort -V | tr '\n' ' '
