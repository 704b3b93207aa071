# brenk h into a pipe whose reader is gone: with SIGPIPE at its default, then ignored.
# Prints both exit statuses and what brenk said the second time.
{ sleep 0.3; $BRENK h; echo $? > /dev/shm/default; } | true
trap '' PIPE
{ sleep 0.3; $BRENK h 2>/dev/shm/err; echo $? > /dev/shm/ignored; } | true
cat /dev/shm/default /dev/shm/err /dev/shm/ignored
