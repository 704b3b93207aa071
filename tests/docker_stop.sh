#!/bin/sh
# docker_stop.sh DEB: what docker stop does to a container built from the README's
# Dockerfile and run by its docker lines, as written, with the examples' nginx, redis (3
# million keys, about 8 s to save) and postgresql (a table of a million rows): brenk-boot
# as PID 1 of a new pid namespace, its ENTRYPOINT's arguments, SIGTERM, and SIGKILL after
# docker stop's -t if anything is left. Redis must have saved its dump with every key,
# postgres must have shut down cleanly, and brenk-boot must have ended by itself within
# that time, status 0. Twice: as docker run --privileged has it, a writable cgroup2 of the
# container's own (where this machine has a cgroup2 to make one in), and as Docker's
# default has it, no cgroup to write. Then on a host without systemd, through
# /etc/init.d/brenk stop (its default grace, and a million keys).
#
# The image is a second brand-new Debian 12 root (mmdebstrap, minbase; or the tarball
# IMAGE_BASE of one), with the policy-rc.d of Debian's docker images (no daemon starts
# while packages install); the Dockerfile's COPY and RUN lines are carried out in it as
# docker would, its RUN lines through chroot. Run as root from the top of the project, on a
# machine whose 127.0.0.1 is free to use.
set -eu
. scripts/deps.sh
need curl procps python3
deb=$(realpath "$1")
work=$(mktemp -d /var/tmp/docker-stop.XXXXXX)
img=$work/image ctx=$work/context
mkdir "$img" "$ctx"
say() { echo "docker stop: $*"; }
cleanup() {
    status=$?
    set +e
    # ignored: each may be gone already, or never have been made
    [ -n "${box:-}" ] && kill -9 "$box" 2>/dev/null
    [ -n "${cg:-}" ] && echo 1 > "$cg/cgroup.kill" && sleep 1 && find "$cg" -depth -type d -exec rmdir {} +
    for m in proc dev run tmp; do umount -l "$img/$m" 2>/dev/null; done
    rm -rf --one-file-system "$work"
    exit $status
}
trap cleanup EXIT

if [ -n "${IMAGE_BASE:-}" ]; then
    tar -xf "$IMAGE_BASE" -C "$img"
else
    need mmdebstrap
    mmdebstrap --quiet --variant=minbase bookworm "$img"
fi
cp /etc/resolv.conf "$img/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' > "$img/usr/sbin/policy-rc.d"
chmod 755 "$img/usr/sbin/policy-rc.d"
mount -t proc proc "$img/proc"
mount --rbind /dev "$img/dev"
in_image() { chroot "$img" /bin/sh -c "$1" < /dev/null; }

# The build context: the package and the services, on ports of their own.
cp "$deb" "$ctx/"
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
web=$(free_port) kv=$(free_port) db=$(free_port)
mkdir "$ctx/sv"
for n in nginx redis postgresql; do cp -R "examples/daemons/$n" "$ctx/sv/"; done
sed -i "s/^PORT=.*/PORT=$web/" "$ctx/sv/nginx/run"
sed -i "s/^PORT=.*/PORT=$kv/" "$ctx/sv/redis/run"
sed -i "s/^PORT=.*/PORT=$db/" "$ctx/sv/postgresql/run"

# The README's Dockerfile, line by line.
awk '/^```dockerfile$/ { on = 1; next } /^```$/ { on = 0 } on' README.md > "$work/Dockerfile"
[ -s "$work/Dockerfile" ] || { say "the README has no Dockerfile"; exit 1; }
entry=
while IFS= read -r line; do
    case $line in
    "FROM debian:12") ;;
    COPY\ *)
        set -- $line
        mkdir -p "$img$3"
        if [ -d "$ctx/$2" ]; then cp -R "$ctx/$2/." "$img$3"; else cp "$ctx/$2" "$img$3"; fi
        ;;
    RUN\ *) in_image "${line#RUN }" > "$work/run.log" 2>&1 || { tail -20 "$work/run.log"; say "failed: $line"; exit 1; } ;;
    ENTRYPOINT\ *) entry=$(echo "${line#ENTRYPOINT }" | python3 -c 'import json, shlex, sys; print(shlex.join(json.load(sys.stdin)))') ;;
    *) say "a Dockerfile line this test does not know: $line"; exit 1 ;;
    esac
done < "$work/Dockerfile"
case $entry in
"/usr/sbin/brenk-boot "*run) ;;
*) say "the Dockerfile's ENTRYPOINT is not brenk-boot run: $entry"; exit 1 ;;
esac
say "the README's Dockerfile carried out"
# Its docker lines: run's options that change what the container may do, and stop's time.
awk '/^```sh$/ { on = 1; next } /^```$/ { on = 0 } on && /^docker /' README.md > "$work/docker"
privileged=no kill_after=10
while read -r docker verb rest; do
    case $verb in
    run) for o in $rest; do case $o in --privileged) privileged=yes ;; --privileged=*|--cap-add*|--security-opt*|-v|--volume*|--mount*|--cgroupns*)
        say "a docker run option this test does not know: $o"; exit 1 ;; esac; done ;;
    stop) kill_after=$(echo "$rest" | sed -n 's/.*-t \([0-9]*\).*/\1/p') ;;
    *) say "a docker line this test does not know: $docker $verb $rest"; exit 1 ;;
    esac
done < "$work/docker"
[ $privileged = yes ] && [ -n "$kill_after" ] || { say "the README gives no docker run --privileged and docker stop -t"; exit 1; }

# What the admin's own Dockerfile adds: the other two daemons, and the boot list.
in_image "apt-get install -y -qq --no-install-recommends redis-server postgresql > /dev/null" > "$work/run.log" 2>&1 ||
    { tail -20 "$work/run.log"; exit 1; }
in_image "printf 'SERVICES=\"nginx redis postgresql\"\nLOG_SIZE=10485760\n' > /etc/rc.conf"

# The container's PID 1, in new pid and mount namespaces (and a cgroup one, privileged): its
# /proc, its cgroup2 where privileged, then the ENTRYPOINT in the image.
pid1='mount -t proc proc "$1/proc" && { [ -z "$3" ] || mount -t cgroup2 cgroup2 "$1/sys/fs/cgroup"; } && exec chroot "$1" $2'
mkdir -p "$img/sys/fs/cgroup"
# One container: brenk-boot as PID 1 of its own pid namespace, in the image, with a /run
# and /tmp of its own, and with a cgroup2 of its own mounted writable (privileged) or none;
# $keys keys loaded; then docker stop's signals. Prints how it ended.
container() {
    mount -t tmpfs run "$img/run"
    mount -t tmpfs tmp "$img/tmp"
    : > "$work/boot.out"
    cg=
    if [ "$1" = privileged ]; then
        cg=$cgroup2/docker-stop-$$
        mkdir "$cg"
        sh -c 'echo $$ > "$1/cgroup.procs" && shift && exec unshare --pid --fork --mount --cgroup sh -c "$@"' \
            sh "$cg" "$pid1" sh "$img" "$entry" cgroup > "$work/boot.out" 2>&1 &
    else
        unshare --pid --fork --mount sh -c "$pid1" sh "$img" "$entry" "" > "$work/boot.out" 2>&1 &
    fi
    box=$!
    load
    boot=$(pgrep -P "$box")
    t0=$(date +%s.%N)
    kill -TERM "$boot"
    deadline=$(($(date +%s%N) / 1000000 + kill_after * 1000))
    while kill -0 "$box" 2>/dev/null && [ $(($(date +%s%N) / 1000000)) -lt $deadline ]; do sleep 0.01; done
    t1=$(date +%s.%N)
    killed=no
    kill -0 "$box" 2>/dev/null && { kill -9 "$boot"; killed=yes; }
    status=0
    wait "$box" || status=$?
    box=
    say "$1: ended in $(awk "BEGIN { printf \"%.2f\", $t1 - $t0 }") s, status $status, killed after $kill_after s: $killed"
    [ $status = 0 ] && [ $killed = no ] || failed=1
    [ -z "$cg" ] || find "$cg" -depth -type d -exec rmdir {} +
    cg=
    umount "$img/run" "$img/tmp"
}

await() {
    i=0
    until eval "$1" > /dev/null 2>&1; do
        i=$((i + 1))
        [ $i -lt 600 ] || { say "never came: $1"; cat "$work/boot.out"; exit 1; }
        sleep 0.1
    done
}
load() {
    await "in_image 'redis-cli -p $kv ping' | grep -q PONG"
    await "in_image 'psql -h 127.0.0.1 -p $db -U postgres -Atc \"select 1\"'"
    await "curl -sf http://127.0.0.1:$web/"
    in_image "redis-cli -p $kv flushall > /dev/null &&
        seq $keys | awk '{ print \"SET key:\" \$1 \" value-\" \$1 }' | redis-cli -p $kv --pipe > /dev/null"
    sql="drop table if exists t; create table t as select g, md5(g::text) as h from generate_series(1, 1000000) g"
    in_image "psql -q -h 127.0.0.1 -p $db -U postgres -c '$sql'" > /dev/null 2>&1
    keys=$(in_image "redis-cli -p $kv dbsize")
    rows=$(in_image "psql -h 127.0.0.1 -p $db -U postgres -Atc 'select count(*) from t'")
    say "loaded: redis $keys keys, postgres $rows rows"
}

# What the stop left: the daemons' own last lines, and the keys in the dump; failed is set
# when any is missing.
failed=
after() {
    tail -n 3 "$img/var/log/sv/redis.log" "$img/var/log/sv/postgresql.log"
    grep -q "DB saved on disk" "$img/var/log/sv/redis.log" || { say "redis saved nothing"; failed=1; }
    grep -q "database system is shut down" "$img/var/log/sv/postgresql.log" || { say "postgres did not shut down"; failed=1; }
    read_keys=$(in_image "redis-check-rdb /var/lib/redis/dump.rdb" | grep -o "[0-9]* keys read" || true)
    say "the dump: $read_keys"
    [ "$read_keys" = "$keys keys read" ] || failed=1
    : > "$img/var/log/sv/redis.log"
    : > "$img/var/log/sv/postgresql.log"
}

# The examples run redis as root and postgres as user postgres (its cluster, made by the
# package, is Debian's 15/main); TCP sockets only, on the ports chosen above.
in_image "sed -i 's/^host *all *all *127.0.0.1\/32 .*/host all all 127.0.0.1\/32 trust/' /etc/postgresql/15/main/pg_hba.conf"
keys=3000000
cgroup2=$(findmnt -n -t cgroup2 -o TARGET | head -n 1)
if [ -n "$cgroup2" ] && mkdir "$cgroup2/docker-stop-probe-$$" 2>/dev/null; then
    rmdir "$cgroup2/docker-stop-probe-$$"
    container privileged
    cat "$work/boot.out"
    grep -q "no cgroup for the services" "$work/boot.out" && { say "privileged: brenk-boot found no cgroup"; failed=1; }
    after
else
    say "privileged: not tried, this machine has no cgroup2 to make the container's in"
fi
container default
cat "$work/boot.out"
grep -q "no cgroup for the services" "$work/boot.out" || { say "default: brenk-boot did not say it has no cgroup"; failed=1; }
after
keys=1000000

# A host without systemd: /etc/init.d/brenk start, then stop, which must wait for it all.
mount -t tmpfs run "$img/run"
mount -t tmpfs tmp "$img/tmp"
in_image "/etc/init.d/brenk start" > /dev/null
box=
load
t0=$(date +%s.%N)
status=0
in_image "/etc/init.d/brenk stop" > /dev/null || status=$?
say "/etc/init.d/brenk stop: status $status in $(awk "BEGIN { printf \"%.2f\", $(date +%s.%N) - $t0 }") s"
[ $status = 0 ] || failed=1
after
in_image "sed 's/^[0-9-]* [0-9:]* //' /var/log/brenk-boot.log"
umount -l "$img/run" "$img/tmp"
[ -z "$failed" ] || { say "data lost, or a stop not clean"; exit 1; }
say "redis saved every key, postgres shut down, brenk-boot ended by itself: both ways"
