# Sourced by the demo and the benchmark: runs a script in a private sandbox, so that
# neither can touch the machine's own /etc, /var/log or /run.

# in_sandbox SCRIPT ARGS... : runs "sh SCRIPT --inside SCRATCH ARGS..." in new mount, pid
# and cgroup namespaces (and a user namespace mapped to root when we are not root), with a
# /proc of their own and a new cgroup of the machine's cgroup2, removed with everything
# in it afterwards. SCRATCH is an empty directory for make_private.
in_sandbox() {
    user=
    [ "$(id -u)" = 0 ] || user=--map-root-user
    scratch=$(mktemp -d)
    status=0
    script=$1
    shift
    cg=$(own_cgroup) || return 1
    cg=$cg/brenk-sandbox-$$
    mkdir "$cg" || return 1
    (in_cgroup "$cg" unshare --mount --pid --cgroup --fork --mount-proc $user sh "$script" --inside "$scratch" "$@") ||
        status=$?
    remove_cgroup "$cg"
    rmdir "$scratch"
    return $status
}

# own_cgroup : prints the directory of our cgroup in the machine's cgroup2 mount.
own_cgroup() {
    for m in /sys/fs/cgroup /sys/fs/cgroup/unified; do
        if [ "$(stat -f -c %T "$m" 2>/dev/null)" = cgroup2fs ]; then
            echo "$m$(sed -n 's/^0:://p' /proc/self/cgroup | sed 's|^/$||')"
            return
        fi
    done
    echo "sandbox: no cgroup2 mounted" >&2
    return 1
}

# in_cgroup DIR COMMAND... : runs COMMAND in the cgroup DIR (the caller's process moves
# there and becomes it), telling the sandbox it makes that it has a cgroup of its own.
in_cgroup() {
    echo 0 > "$1/cgroup.procs" || return 1
    shift
    export SANDBOX_CGROUP=own
    exec "$@"
}

# remove_cgroup DIR : kills what is left in the cgroup DIR and removes it with every
# cgroup below it.
remove_cgroup() {
    i=0
    while :; do
        echo 1 > "$1/cgroup.kill"
        find "$1" -depth -type d -exec rmdir {} + 2>/dev/null || true
        [ -e "$1" ] || return 0
        i=$((i + 1))
        [ $i -lt 300 ] || { echo "sandbox: cannot remove the cgroup $1" >&2; return 1; }
        sleep 0.1
    done
}

# make_private and private_dev: the sandbox of the collection's test hosts, which is every
# sandbox's (run from the top of the project).
. collection/tests/integration/sandbox.sh
