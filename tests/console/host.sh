#!/bin/sh
# One host of the console test: run as "sh host.sh SCRATCH NAME PORT BRENK METRICS"
# inside new mount and pid namespaces. Makes the sandbox private, sets up the services
# of host NAME, writes brenk.prom to /run/textfile and serves it with node_exporter on
# 127.0.0.1:PORT. alpha and beta write it every second (alpha starts its worker once
# SCRATCH/../alpha-fix appears; beta runs under brenk-boot, with a runaway CPU and a mended
# crash loop); gamma once, backdated, so that its
# metrics are stale; delta every second until SCRATCH/../delta-gone appears, and then
# removes it, so that its metrics are gone; epsilon has no services, and brenk-boot
# supervises it until SCRATCH/../epsilon-boot-stop appears; zeta, under brenk-boot, deletes its
# service old once SCRATCH/../zeta-delete appears, and goes on (the test then kills it, so
# that its node_exporter is down). node_exporter is this namespace's last process:
# killing the unshare process ends the host.
set -eu
scratch=$1 host=$2 port=$3 brenk=$4 metrics=$5
. "$(dirname "$0")/../../collection/tests/integration/sandbox.sh"
make_private "$scratch"
# service NAME UP [INFO]: a service whose up is UP, with an info file when INFO is given.
service() {
    mkdir "/etc/sv/$1"
    printf '#!/bin/sh\n%s\n' "$2" > "/etc/sv/$1/up"
    chmod 0755 "/etc/sv/$1/up"
    [ $# -lt 3 ] || printf '%s\nmore about it\n' "$3" > "/etc/sv/$1/info"
}
# A daemon that runs from its service's directory, and ends with its sleep on SIGTERM (so
# that nothing of it is left in its cgroup).
daemon() {
    printf '#!/bin/sh\ntrap '"'"'kill $! 2>/dev/null; exit 0'"'"' TERM\nwhile :; do sleep 1000 & wait $!; done\n' > "/etc/sv/$1/run"
    chmod 0755 "/etc/sv/$1/run"
}
case $host in
alpha)
    service web '/etc/sv/web/run >/dev/null 2>&1 &' 'Web front end'
    daemon web
    service db 'exit 0' 'Database'
    service cache 'exit 0'
    service worker '/etc/sv/worker/run >/dev/null 2>&1 &' 'Queue worker'
    daemon worker
    # gone and lost are in the boot order, but no service (lost is dropped from it once
    # SCRATCH/../alpha-fix appears); web's log is above LOG_SIZE.
    printf 'SERVICES="web db worker gone lost"\nLOG_SIZE=2048\n' > /etc/rc.conf
    "$brenk" + web >/dev/null
    head -c 3072 /dev/zero | tr '\0' x > /var/log/sv/web.log
    ;;
epsilon)
    # tmp is deleted when brenk-boot is stopped: the host is left with no services.
    service tmp 'exit 0' 'Deleted with brenk-boot'
    echo 'SERVICES=""' > /etc/rc.conf
    "$(dirname "$brenk")/brenk-boot" run > /run/boot.out 2>&1 &
    echo $! > /run/boot.pid
    until "$metrics" | grep -qx 'brenk_boot_supervising 1'; do sleep 0.1; done
    ;;
zeta)
    # Under brenk-boot until the host is killed: its page then says nothing of it but
    # what was last known.
    service api '/etc/sv/api/run >/dev/null 2>&1 &' 'API server'
    daemon api
    service old 'exit 0' 'Deleted before the exporter went down'
    echo 'SERVICES="api"' > /etc/rc.conf
    "$(dirname "$brenk")/brenk-boot" run > /run/boot.out 2>&1 &
    until grep -q 'api started' /run/boot.out; do sleep 0.1; done
    ;;
beta)
    # Under brenk-boot, which cuts a log at twice LOG_SIZE: api's is above LOG_SIZE, but
    # not marked.
    # batch, in the boot order too, is stopped by the admin: held down, and paged by nothing.
    service api '/etc/sv/api/run >/dev/null 2>&1 &' 'API server'
    daemon api
    service batch '/etc/sv/batch/run >/dev/null 2>&1 &' 'Nightly batch'
    daemon batch
    printf '#!/bin/sh\npkill -f "^/bin/sh /etc/sv/batch/run"\n' > /etc/sv/batch/down
    chmod 0755 /etc/sv/batch/down
    # spin burns two cores (a runaway loop); flap dies at once after each of its first
    # three starts, and runs from the fourth (a crash loop mended): its alert fires on.
    service spin '/etc/sv/spin/run >/dev/null 2>&1 &' 'Runaway loop'
    printf '#!/bin/sh\nwhile :; do :; done &\nwhile :; do :; done\n' > /etc/sv/spin/run
    chmod 0755 /etc/sv/spin/run
    service flap '/etc/sv/flap/run >/dev/null 2>&1 &' 'Crash loop, mended'
    daemon flap
    mv /etc/sv/flap/run /etc/sv/flap/daemon
    printf '#!/bin/sh\necho x >> /run/flap.runs\n[ "$(wc -l < /run/flap.runs)" -gt 3 ] || exit 1\nexec /etc/sv/flap/daemon\n' \
        > /etc/sv/flap/run
    chmod 0755 /etc/sv/flap/run
    : > /etc/sv/flap/respawn
    printf 'SERVICES="api batch spin flap"\nLOG_SIZE=2048\n' > /etc/rc.conf
    "$(dirname "$brenk")/brenk-boot" run > /run/boot.out 2>&1 &
    until grep -q 'batch started' /run/boot.out; do sleep 0.1; done
    "$brenk" - batch >/dev/null
    head -c 3072 /dev/zero | tr '\0' x > /var/log/sv/api.log
    ;;
gamma | delta)
    service api '/etc/sv/api/run >/dev/null 2>&1 &' 'API server'
    daemon api
    echo 'SERVICES="api"' > /etc/rc.conf
    "$brenk" + api >/dev/null
    ;;
esac
mkdir -m 0755 /run/textfile
"$metrics" -o /run/textfile/brenk.prom
gone=$scratch/../delta-gone delete=$scratch/../zeta-delete fix=$scratch/../alpha-fix
bootstop=$scratch/../epsilon-boot-stop
case $host in
gamma) touch -d '-10 minutes' /run/textfile/brenk.prom ;;
delta) while sleep 1; do [ -e "$gone" ] && exec rm /run/textfile/brenk.prom; "$metrics" -o /run/textfile/brenk.prom; done & ;;
zeta)
    while sleep 1; do
        [ -e "$delete" ] && [ -d /etc/sv/old ] && "$brenk" d old >/dev/null
        "$metrics" -o /run/textfile/brenk.prom
    done &
    ;;
alpha)
    while sleep 1; do
        [ -e "$fix" ] && [ ! -e /run/fixed ] && "$brenk" + worker >/dev/null && sed -i 's/ lost"/"/' /etc/rc.conf &&
            : > /run/fixed
        "$metrics" -o /run/textfile/brenk.prom
    done &
    ;;
epsilon)
    # brenk-boot stays unreaped (its parent becomes node_exporter): its PID is not reused.
    while sleep 1; do
        [ -e "$bootstop" ] && [ -s /run/boot.pid ] && kill "$(cat /run/boot.pid)" && : > /run/boot.pid &&
            "$brenk" d tmp >/dev/null
        "$metrics" -o /run/textfile/brenk.prom
    done &
    ;;
*) while sleep 1; do "$metrics" -o /run/textfile/brenk.prom; done & ;;
esac
exec prometheus-node-exporter --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory=/run/textfile --web.listen-address="127.0.0.1:$port" 2>/run/exporter.log
