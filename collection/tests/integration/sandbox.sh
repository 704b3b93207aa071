# shellcheck shell=sh
# Sourced by host.sh (and by the project's demo, benchmark and tests): makes a sandbox
# private, so that nothing run in it can touch the machine's own /etc, /var/log, /run or
# /dev. It lives here so that the collection's tests need nothing from outside it.

# make_private SCRATCH : inside the sandbox, puts an overlay over /etc and fresh tmpfs
# over /var/log and /run, all held on a tmpfs at SCRATCH, and a private /dev; /etc/sv is
# an empty tmpfs of its own, /var/log/sv starts empty and /etc/rc.conf absent. With
# BRENK_SANDBOX_LAYOUT=overlay, /etc/sv lies inside the overlay instead, as on live
# systems and in containers: an empty, opaque directory of a read-only lower layer on a
# tmpfs of its own, above the machine's /etc, so that what is written to it goes to the
# upper layer on another file system. The machine's cgroup mounts are hidden: with
# SANDBOX_CGROUP=own (the sandbox entered a cgroup namespace of its own, as in_sandbox
# does) its own cgroup2 is mounted at /sys/fs/cgroup, else a read-only tmpfs, so that
# services are told by their command lines only. Stops the script when any of it cannot
# be had.
make_private() {
    mount -t tmpfs brenk "$1"
    mkdir "$1/upper" "$1/work"
    lowers=/etc options=
    if [ "${BRENK_SANDBOX_LAYOUT:-}" = overlay ]; then
        mkdir "$1/lower"
        mount -t tmpfs -o mode=0755 lower "$1/lower"
        mkdir "$1/lower/sv"
        opaque=trusted.overlay.opaque
        if [ "$(id -u)" != 0 ] || [ -n "${BRENK_SANDBOX_USERNS:-}" ]; then
            opaque=user.overlay.opaque options=,userxattr
        fi
        python3 -c 'import os, sys; os.setxattr(sys.argv[1], sys.argv[2], b"y")' "$1/lower/sv" "$opaque"
        mount -o remount,ro "$1/lower"
        lowers="$1/lower:/etc"
    fi
    mount -t overlay overlay -o "lowerdir=$lowers,upperdir=$1/upper,workdir=$1/work$options" /etc
    mount -t tmpfs logs /var/log
    mount -t tmpfs run /run
    if [ "${SANDBOX_CGROUP:-}" = own ]; then
        mount -t cgroup2 -o nosuid,nodev,noexec cgroup2 /sys/fs/cgroup
    else
        mount -t tmpfs -o ro,mode=0755 nocgroup /sys/fs/cgroup
    fi
    private_dev "$1/dev"
    # In a user namespace the overlay cannot hide the machine's files: /etc/sv gets a
    # tmpfs (or is the lower layer's opaque one), and an /etc/rc.conf that stays stops us.
    if [ "${BRENK_SANDBOX_LAYOUT:-}" = overlay ]; then
        if [ -n "$(ls -A /etc/sv)" ]; then
            echo "sandbox: the machine's /etc/sv shows through" >&2
            exit 1
        fi
    else
        mkdir -p /etc/sv
        mount -t tmpfs sv /etc/sv
    fi
    rm -f /etc/rc.conf 2>/dev/null || true
    if [ -e /etc/rc.conf ] || [ -L /etc/rc.conf ]; then
        echo "sandbox: the machine's /etc/rc.conf shows through" >&2
        exit 1
    fi
    mkdir /var/log/sv
}

# private_dev DIR : makes a tmpfs at DIR with its own null, zero, full, random, urandom
# and tty (the machine's node bound over an empty file where no node may be made, as in a
# user namespace) and the usual links, and moves it onto /dev.
private_dev() {
    mkdir "$1"
    mount -t tmpfs -o mode=0755,nosuid dev "$1"
    for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
        name=${node%%:*} nums=${node#*:}
        if ! mknod -m 666 "$1/$name" c "${nums%:*}" "${nums#*:}" 2>/dev/null; then
            : > "$1/$name"
            mount --bind "/dev/$name" "$1/$name"
        fi
    done
    ln -s /proc/self/fd "$1/fd"
    ln -s /proc/self/fd/0 "$1/stdin"
    ln -s /proc/self/fd/1 "$1/stdout"
    ln -s /proc/self/fd/2 "$1/stderr"
    mkdir -m 1777 "$1/shm"
    mount --move "$1" /dev
}
