#!/bin/sh
# A man page as a reader sees it: rendered by mandoc, with its emphasis and line breaks
# dropped, it holds each of the program's messages exactly as the program prints them.
set -eu
mandoc=$1
page=$2
text=$("$mandoc" -T utf8 "$page" | sed 's/.\x08//g; s/\xc2\xa0/ /g' | tr -s ' \n' '  ')
fail=0
while IFS= read -r want; do
    case $text in
    *"$want"*) ;;
    *) echo "not rendered: $want"; fail=1 ;;
    esac
done <<END
$(case ${page##*/} in
brenk.8) cat <<'BRENK' ;;
Without one it prints "brenk: name has no down script" and ends with status 0.
and prints "brenk: name deleted".
and "brenk: name's cgroup is frozen".
told in a line such as "brenk: name: its down left 2 processes; they got SIGTERM",
brenk prints "brenk: name disabled" or "brenk: name enabled" for each such line in order.
each under a line "=== name (size байт) ===" and followed by an empty line.
such names are refused with "brenk: bad service name name" before anything is examined, run or changed.
If any step fails, brenk prints "brenk: failed to write /etc/rc.conf: reason", ends with status 1
makes e and d end with status 1 and "brenk: /etc/rc.conf is not a regular file",
none; otherwise it is refused, with "brenk: failed to remove /etc/sv/name: path is a mount point" for a mount point.
the one that comes second ends at once with status 1 and "brenk: name is busy: another brenk acts on it" or "brenk: name is being deleted".
ends brenk with status 1 and "brenk: write standard output: reason" on standard error.
BRENK
brenk-metrics.8) cat <<'METRICS' ;;
this is "brenk-metrics: cannot tell the state of the services: reason".
such as "brenk-metrics: write file: no space left on device".
is written, with "brenk-metrics: refusing dir: writable by others than its owner" or "brenk-metrics: refusing dir: owned by uid N, neither root nor us".
writes, the next ends at once with status 1 and "brenk-metrics: another run is writing file".
2 on a bad argument, with "brenk-metrics: unknown argument arg (brenk-metrics -h -> help)" or "brenk-metrics: -o needs a file name (brenk-metrics -h -> help)".
METRICS
brenk-boot.8) cat <<'BOOT' ;;
a second ends at once with status 1 and "brenk-boot: another brenk-boot runs".
"brenk-boot: name ran outside its cgroup (started while brenk-boot did not run); moved into it".
"brenk-boot: name stopped running (exit status 1); starting it again (respawn 3)".
"brenk-boot: name does not read as running after its up script, so it is not respawned".
"brenk-boot: name ended at once after its up script; starting it again in N s".
"brenk-boot: name failed to start: exit status 1; starting it again in N s (respawn 3)";
"brenk-boot: name does not read as running, but its process PID lives on: it is still the service, respawned when it ends".
("brenk-boot: name held down by brenk; not started")
Ends at once with status 1 and "brenk-boot: brenk-boot run supervises the services: it stops them on SIGTERM"
("brenk-boot: no inotify to be had (reason); looking every second instead");
stays stopped however and whenever its processes end ("brenk-boot: name stopped by brenk; not respawned"), one deleted with brenk d is forgotten ("brenk-boot: name is gone; no longer watched")
A service that reads as running is not started again ("brenk-boot: name already running"),
"brenk-boot: name is in SERVICES but has no up script", "brenk-boot: name failed to start: exit status N" (or "killed by signal N")
killed with its process group, "brenk-boot: name failed to start: timed out after N s".
("brenk-boot: name stopped", or "brenk-boot: name failed to stop: reason")
BOOT
*) echo "no messages known for $page" ;;
esac)
END
exit $fail
