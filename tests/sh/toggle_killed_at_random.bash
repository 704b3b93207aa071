# Kills brenk e web at random moments, 200 times (or for 40 s), and checks after each run
# that rc.conf holds one of its two contents: prints bad=N, and on standard error how
# many runs left the old content and how many the new.
a=$(md5sum < /etc/rc.conf)
$BRENK e web > /dev/null
b=$(md5sum < /etc/rc.conf)
bad=0 olds=0 news=0
end=$((SECONDS + 40))
for _ in $(seq 200); do
    $BRENK e web > /dev/null & p=$!
    sleep 0.0$((RANDOM % 2))$((RANDOM % 10))
    kill -9 $p 2>/dev/null
    wait $p 2>/dev/null
    c=$(md5sum < /etc/rc.conf)
    if [ "$c" = "$a" ]; then olds=$((olds + 1))
    elif [ "$c" = "$b" ]; then news=$((news + 1))
    else bad=$((bad + 1))
    fi
    [ $SECONDS -ge $end ] && break
done
echo "bad=$bad"
echo "states=$olds/$news" >&2
