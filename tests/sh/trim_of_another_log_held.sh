# Someone holds the trim locks of every log but web's (db's among them, as a trim of db's
# log would while a chatty daemon keeps it growing): web's start is not held up.
$BRENK + db > /dev/null
for f in /run/brenk/*.lock; do
    case $f in /run/brenk/sv-*) continue ;; esac
    flock -x "$f" sleep 1000 &
done
sleep 0.2
timeout 5 $BRENK + web
echo "+: $?"
