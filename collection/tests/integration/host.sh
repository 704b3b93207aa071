#!/bin/sh
# One host of the test fleet: run as "sh host.sh SCRATCH PORT KEYS BRENK [METRICS]" inside new
# mount and pid namespaces (unshare --mount --pid --fork --mount-proc). Makes the sandbox
# private (overlay over /etc with an empty /etc/sv, tmpfs over /var/log, /run, /root and
# /usr/local/bin, a private /dev), puts brenk at /usr/local/bin/brenk (and brenk-metrics
# beside it, when given), and runs an sshd
# that listens on 127.0.0.1:PORT only, with the host key and the authorized root key from
# the directory KEYS. The sshd is this namespace's last process: killing the unshare
# process ends the host.
set -eu
scratch=$1 port=$2 keys=$3 binary=$4 metrics=${5:-}
. "$(dirname "$0")/sandbox.sh"
make_private "$scratch"
mount -t tmpfs home /root
chmod 0700 /root
mount -t tmpfs bin /usr/local/bin
cp "$binary" /usr/local/bin/brenk
[ -z "$metrics" ] || cp "$metrics" /usr/local/bin/brenk-metrics
mkdir -m 0755 /run/sshd /run/fleet
cp "$keys/host_key" "$keys/authorized_keys" /run/fleet/
chmod 0600 /run/fleet/host_key
cat > /run/fleet/sshd_config <<END
Port $port
ListenAddress 127.0.0.1
HostKey /run/fleet/host_key
PidFile /run/fleet/sshd.pid
AuthorizedKeysFile /run/fleet/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
END
exec /usr/sbin/sshd -D -e -f /run/fleet/sshd_config
