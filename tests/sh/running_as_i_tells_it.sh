# For each service: its name, its running state as i tells it, and its brenk_service_running.
m=$($BRENK_METRICS)
for d in /etc/sv/*/; do
    n=$(basename "$d")
    a=$($BRENK i "$n" | sed -n 's/^  active: //p')
    v=$(echo "$m" | grep -F "brenk_service_running{service=\"$n\"}" | sed 's/.* //')
    echo "$n $a $v"
done
