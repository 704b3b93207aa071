# The up of web says whether it leads a session of its own, where it runs, its limit of
# open files and its parent's, and its descriptors: once from brenk +, once from
# brenk-boot start, each run from a shell in /etc/sv with a soft limit of 512 and, for
# brenk-boot, a descriptor 7 of the shell's.
cd /etc/sv
ulimit -Sn 512
"$BRENK" + web
"$BRENK_BOOT" start 7< /etc/rc.conf
# What the up printed under brenk-boot went into its log, with our line of it.
grep -v brenk-boot /var/log/sv/web.log
