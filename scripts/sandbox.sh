# Sourced by the demo and the benchmark: runs a script in a private sandbox, so that
# neither can touch the machine's own /etc, /var/log or /run.

# in_sandbox SCRIPT ARGS... : runs "sh SCRIPT --inside SCRATCH ARGS..." in new mount and
# pid namespaces (and a user namespace mapped to root when we are not root), with a
# /proc of their own. SCRATCH is an empty directory for make_private.
in_sandbox() {
    user=
    [ "$(id -u)" = 0 ] || user=--map-root-user
    scratch=$(mktemp -d)
    status=0
    script=$1
    shift
    unshare --mount --pid --fork --mount-proc $user sh "$script" --inside "$scratch" "$@" || status=$?
    rmdir "$scratch"
    return $status
}

# make_private SCRATCH : inside the sandbox, puts an overlay over /etc and fresh tmpfs
# over /var/log and /run, all held on a tmpfs at SCRATCH; /etc/sv and /var/log/sv start
# empty and /etc/rc.conf absent.
make_private() {
    mount -t tmpfs brenk "$1"
    mkdir "$1/upper" "$1/work"
    mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1/upper,workdir=$1/work" /etc
    mount -t tmpfs logs /var/log
    mount -t tmpfs run /run
    rm -rf /etc/sv /etc/rc.conf
    mkdir /etc/sv /var/log/sv
}
