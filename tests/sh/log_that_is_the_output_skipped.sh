# l whose output is a log it would read: all logs into a new log, then web's log appended
# to itself. Prints each status, what brenk said and the log written.
$BRENK l > /var/log/sv/zz.log 2>/dev/shm/err
echo "status $?"
cat /dev/shm/err /var/log/sv/zz.log
$BRENK l web >> /var/log/sv/web.log 2>/dev/shm/err
echo "status $?"
cat /dev/shm/err /var/log/sv/web.log
