# Twenty services toggled in all at once, beside the row's own e web; prints rc.conf.
for i in $(seq 1 20); do mkdir -p "/etc/sv/s$i" && cp /etc/sv/web/up "/etc/sv/s$i/"; done
for i in $(seq 1 20); do $BRENK e "s$i" > /dev/null & done
wait
cat /etc/rc.conf
