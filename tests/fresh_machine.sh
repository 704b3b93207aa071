#!/bin/sh
# Run by CI inside a brand-new Debian 12 root (../shared/tools/fresh-debian), from the top
# of a clean clone: the README's install routes, their commands read from its Install
# section and run as written, one by one, without a terminal (the route by hand first,
# while the root has no package lists yet); the demo, a short smoke run of the installed
# programs and of /etc/init.d/brenk; the purges. Each step says how long it took; the
# first that fails ends the run.
set -eu
t=$(date +%s)
step() {
    now=$(date +%s)
    echo "== fresh machine: $1 ($((now - t)) s)"
    t=$now
}
# Block N of the README's Install section: its lines indented by four spaces.
readme() {
    awk -v n="$1" '
        /^## / { inside = $0 == "## Install" }
        inside && /^    [^ ]/ { if (!block) { count++; block = 1 } if (count == n) print substr($0, 5); next }
        { block = 0 }' README.md
}
paste_readme() {
    mkdir -p build
    readme "$1" > "build/readme-$1.sh"
    [ -s "build/readme-$1.sh" ] || { echo "fresh machine: the README's Install section has no block $1"; exit 1; }
    while IFS= read -r cmd; do
        sh -ec "$cmd" < /dev/null > "build/readme-$1.log" 2>&1 || {
            tail -20 "build/readme-$1.log"
            echo "fresh machine: the README's command failed: $cmd"
            exit 1
        }
        step "$cmd"
    done < "build/readme-$1.sh"
}

# The route by hand, in the source tree, the package landing beside it.
paste_readme 2
brenk h | head -1 | grep -qx 'brenk: Service Control Tool'
grep -qx 'SERVICES=""' /etc/rc.conf
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq brenk > /dev/null
[ ! -e /etc/rc.conf ] && [ ! -e /etc/sv ] && [ ! -e /var/log/sv ]
step "apt-get purge brenk"

# The package route.
paste_readme 1
./scripts/demo > build/demo.txt
grep -q '^brenk: backup deleted$' build/demo.txt
step "./scripts/demo"

# What the package made, and brenk at work on it.
[ "$(stat -c '%U %a' /etc/sv)" = "root 755" ] && [ "$(stat -c '%U %a' /var/log/sv)" = "root 755" ]
grep -qx 'SERVICES=""' /etc/rc.conf
brenk h | head -1 | grep -qx 'brenk: Service Control Tool'
mkdir -p /etc/sv/hello
# On SIGTERM the shell ends with its sleep: nothing of hello is left in its cgroup.
printf '#!/bin/sh\necho "hello: serving"\ntrap '"'"'kill $!; exit 0'"'"' TERM\nsleep 1000 &\nwait $!\n' > /etc/sv/hello/run
printf '#!/bin/sh\n/etc/sv/hello/run >> /var/log/sv/hello.log 2>&1 < /dev/null &\n' > /etc/sv/hello/up
printf '#!/bin/sh\npkill -f "^/bin/sh /etc/sv/hello/run"\n' > /etc/sv/hello/down
chmod 755 /etc/sv/hello/run /etc/sv/hello/up /etc/sv/hello/down
[ "$(brenk e hello)" = "brenk: hello enabled" ]
brenk + hello
sleep 0.5
brenk i hello | grep -qx '  active: running'
brenk i hello | grep -qx '  boot order: 1/1'
brenk-metrics | grep -qx 'brenk_service_running{service="hello"} 1'
brenk l hello | grep -qx 'hello: serving'
brenk - hello
sleep 0.5
brenk i hello | grep -qx '  active: inactive'
# brenk - holds hello down until brenk + or r, a start of the boot list too.
brenk-boot start | grep -qx 'brenk-boot: hello held down by brenk; not started'
brenk + hello
brenk-boot stop | grep -qx 'brenk-boot: hello stopped'
brenk-boot start | grep -qx 'brenk-boot: hello started'
brenk-boot stop | grep -qx 'brenk-boot: hello stopped'
step "smoke run of brenk, brenk-metrics and brenk-boot"

# /etc/init.d/brenk as LSB has it, on this host without systemd: a start of a running
# brenk-boot and a stop of a stopped one succeed; status 0 running, 3 stopped; each line
# of its log begins with its time.
stamped='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} brenk-boot: hello'
/etc/init.d/brenk start
i=0
until grep -Eq "$stamped started$" /var/log/brenk-boot.log; do
    i=$((i + 1))
    [ $i -lt 1000 ] || { cat /var/log/brenk-boot.log; exit 1; }
    sleep 0.01
done
/etc/init.d/brenk start | grep -q 'already running'
/etc/init.d/brenk status > /dev/null
/etc/init.d/brenk stop
grep -Eq "$stamped stopped$" /var/log/brenk-boot.log
/etc/init.d/brenk stop | grep -q 'not running'
s=0; /etc/init.d/brenk status > /dev/null || s=$?
[ "$s" = 3 ]
step "/etc/init.d/brenk start, start, status, stop, stop, status"

# docker stop of the README's Dockerfile, with real data, in a second brand-new root that
# stands for its image; then /etc/init.d/brenk stop there.
sh tests/docker_stop.sh "$(ls build/package/brenk_*_*.deb)"
step "docker stop of the README's image, with a cgroup and without, and /etc/init.d/brenk stop, with millions of keys and rows"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq brenk > /dev/null
# The admin's services stay, and with them /etc/sv.
[ ! -e /etc/rc.conf ] && [ ! -e /var/log/sv ] && [ -d /etc/sv/hello ] && [ ! -e /usr/sbin/brenk ]
step "apt-get purge brenk"

# And straight from a build.
paste_readme 3
brenk-boot -h | head -1 | grep -q '^brenk-boot: '
echo "fresh machine: the package built both ways, installed, at work and purged; the cmake route installs"
