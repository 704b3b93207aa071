# A process whose command line is web's script, but whose root is another directory (a
# chroot, as in a container): web does not run here, for i and brenk-metrics alike. One
# in another mount namespace that shares our root does.
mkdir /var/log/ch /var/log/ch/usr
mount --bind /usr /var/log/ch/usr
for d in bin lib lib64 sbin; do ln -s usr/$d /var/log/ch/$d; done
/usr/sbin/chroot /var/log/ch /usr/bin/bash -c 'exec -a "/bin/sh /etc/sv/web/run" sleep 100' &
chroot=$!
sleep 0.3
$BRENK i web | grep active
$BRENK_METRICS | grep '^brenk_service_running'
kill $chroot
unshare --mount /usr/bin/bash -c 'exec -a "/bin/sh /etc/sv/web/run" sleep 100' &
sleep 0.3
$BRENK i web | grep active
