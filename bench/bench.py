"""The benchmark scenarios, run inside the sandbox made by bench/run.

Each scenario times whole processes with hyperfine in rounds whose order alternates
(A B C, then C B A, ...), pools the runs of all rounds, and compares medians. Peak
memory is the maximum resident set size that /usr/bin/time reports for one run.
"""
import os
import resource
import subprocess
import sys

from timing import medians

bin_dir = os.path.abspath(sys.argv[1])
out = os.path.join(bin_dir, "results")
brenk = os.path.join(bin_dir, "brenk")
metrics = os.path.join(bin_dir, "brenk-metrics")
rounds = int(os.environ.get("BENCH_ROUNDS", "2"))
# BENCH_ONLY=scan,trim runs only the scenarios named (startup, toggle, trim, onelog,
# alllogs, scan (with the scan of long command lines), metrics, and fleet, which bench/run runs outside this sandbox); all of
# them by default.
only = set(filter(None, os.environ.get("BENCH_ONLY", "").split(",")))


def want(scenario):
    return not only or scenario in only
log = "/var/log/sv/web.log"


def bench(name, commands, runs, warmup, *opts):
    """Medians of the commands (see timing.medians), exported under results/NAME."""
    return medians(os.path.join(out, name), commands, runs, warmup, opts, rounds)


def peak(*cmd):
    """Peak memory of one run of cmd, in KiB."""
    path = os.path.join(out, "peak")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", path, *cmd],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return int(open(path).read().split()[-1])


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def fill(path, size):
    """A file of size bytes of numbered lines."""
    with open(path, "wb") as f:
        line = b"".join(b"%08d log line of the service, some words to make it long\n" % i for i in range(16384))
        left = size
        while left > 0:
            f.write(line[:left])
            left -= len(line)


rows = []


def row(scenario, medians, mine, other, mem):
    a, b = medians[mine], medians[other]
    rows.append((scenario, a, other, b, a / b, mem))
    print(f"  {scenario}: {a * 1e3:.2f} ms against {b * 1e3:.2f} ms", file=sys.stderr, flush=True)


def progress(what):
    print(what, file=sys.stderr, flush=True)


os.makedirs("/etc/sv/web")
write("/etc/sv/web/up", b"#!/bin/sh\nexit 0\n")
os.chmod("/etc/sv/web/up", 0o755)
write("/etc/rc.conf", b'SERVICES="net"\n')

if want("startup"):
    progress("start-up")
    m = bench("startup", [("brenk h", f"{brenk} h"), ("/bin/true", "/bin/true")], 1000, 100)
    row("start-up: brenk h", m, "brenk h", "/bin/true", peak(brenk, "h"))

if want("toggle"):
    progress("boot toggle")
    lines = [b"# rc.conf of a machine with many settings\n"]
    lines += [b'X_%d="value %d"\n' % (i, i) for i in range(9998)]
    lines += [b'SERVICES="net"\n']
    write("/etc/rc.conf", b"".join(lines))
    m = bench("toggle", [("brenk e web", f"{brenk} e web"),
                         ("sed -i", "sed -i s/^SERVICES=.*/SERVICES=\"net\\ web\"/ /etc/rc.conf")], 200, 20)
    row("boot toggle, 10,000-line rc.conf", m, "brenk e web", "sed -i", peak(brenk, "e", "web"))
    write("/etc/rc.conf", b'SERVICES="net"\n')

if want("trim"):
    progress("trimming")
    fill("/var/log/big.src", 1 << 30)
    fill("/var/log/small.src", 200 << 10)
    big, small = f"cp /var/log/big.src {log}", f"cp /var/log/small.src {log}"
    m = bench("trim", [
        ("brenk + web (1 GiB)", f"{brenk} + web", big),
        ("brenk + web (200 KiB)", f"{brenk} + web", small),
        ("tail -c && cat (1 GiB)", f"sh -c 'tail -c 102400 {log} > /var/log/t && cat /var/log/t > {log}'", big),
        ("floor (1 GiB)", f"{bin_dir}/trim {log} 102400", big),
        ("floor (200 KiB)", f"{bin_dir}/trim {log} 102400", small)], 10, 2)
    subprocess.run(big.split(), check=True)
    mem = peak(brenk, "+", "web")
    row("trim: brenk + web, 1 GiB log vs 200 KiB log", m, "brenk + web (1 GiB)", "brenk + web (200 KiB)", mem)
    row("trim: floor, 1 GiB log vs 200 KiB log", m, "floor (1 GiB)", "floor (200 KiB)", None)
    row("trim 1 GiB: brenk + web vs shell idiom", m, "brenk + web (1 GiB)", "tail -c && cat (1 GiB)", mem)
    row("trim 1 GiB: brenk + web vs floor", m, "brenk + web (1 GiB)", "floor (1 GiB)", mem)
    row("trim 200 KiB: brenk + web vs floor", m, "brenk + web (200 KiB)", "floor (200 KiB)", mem)

if want("onelog"):
    progress("one log")
    subprocess.run(["cp", "/var/log/big.src", log], check=True)
    m = bench("onelog", [("brenk l web", f"{brenk} l web"), ("cat", f"cat {log}")], 10, 2, "--output=pipe")
    row("one log of 1 GiB", m, "brenk l web", "cat", peak(brenk, "l", "web"))
    for f in ("/var/log/big.src", "/var/log/small.src", log, "/var/log/t"):
        if os.path.exists(f):
            os.remove(f)

if want("alllogs"):
    progress("all logs")
    ten = os.urandom(10240)
    names = [f"/var/log/sv/s{i:04d}.log" for i in range(2000)]
    for n in names:
        write(n, ten)
    m = bench("alllogs", [("brenk l", f"{brenk} l"), ("cat", "cat " + " ".join(names))], 30, 3, "--output=pipe")
    row("all logs: 2,000 of 10 KiB", m, "brenk l", "cat", peak(brenk, "l"))
    for n in names:
        os.remove(n)

if want("scan"):
    progress("process scan")
    subprocess.run([f"{bin_dir}/idle", "5000"], check=True)
    m = bench("scan", [("brenk i web", f"{brenk} i web"),
                       ("pgrep -f", "pgrep -f ^/bin/sh\\ /etc/sv/web/"),
                       ("floor", f"{bin_dir}/scan")], 20, 3, "-i")
    mem = peak(brenk, "i", "web")
    row("process scan, 5,000 processes: vs pgrep", m, "brenk i web", "pgrep -f", mem)
    row("process scan, 5,000 processes: vs floor", m, "brenk i web", "floor", mem)
    # 150 more, each with a command line of 2 MiB (16 arguments of 128 KiB, the longest
    # one argument may be; a larger stack limit lets the kernel take them all): the scan
    # reads only the start of each.
    progress("process scan with 150 command lines of 2 MiB")
    big = ["x" * (128 * 1024 - 1)] * 16
    raise_stack = lambda: resource.setrlimit(resource.RLIMIT_STACK, (64 << 20, 64 << 20))
    crowd = [subprocess.Popen(["/bin/sh", "-c", "sleep 100000; :", "sh"] + big, preexec_fn=raise_stack)
             for _ in range(150)]
    mb = bench("scanbig", [("brenk i web (150 of 2 MiB)", f"{brenk} i web"),
                           ("pgrep -f (150 of 2 MiB)", "pgrep -f ^/bin/sh\\ /etc/sv/web/")], 20, 3, "-i")
    mb.update(m)
    memBig = peak(brenk, "i", "web")
    row("process scan, 150 of 2 MiB among 5,000: vs without them", mb, "brenk i web (150 of 2 MiB)", "brenk i web", memBig)
    row("process scan, 150 of 2 MiB among 5,000: vs pgrep", mb, "brenk i web (150 of 2 MiB)", "pgrep -f (150 of 2 MiB)",
        memBig)
    for p in crowd:
        p.kill()
        p.wait()

if want("metrics"):
    progress("metrics of 200 services")
    if not want("scan"):
        subprocess.run([f"{bin_dir}/idle", "5000"], check=True)
    names = [f"s{i:03d}" for i in range(200)]
    for i, n in enumerate(names):
        os.makedirs(f"/etc/sv/{n}")
        write(f"/etc/sv/{n}/up", b"#!/bin/sh\nexit 0\n")
        os.chmod(f"/etc/sv/{n}/up", 0o755)
        write(f"/etc/sv/{n}/info", f"Service number {i}\nof the benchmark\n".encode())
        if i % 2:
            write(f"/var/log/sv/{n}.log", b"started\n")
    write("/etc/rc.conf", b'SERVICES="' + " ".join(names[::3]).encode() + b'"\n')
    # A tenth of them run, each from its own directory (the shell stays, so that its command
    # line shows the directory), and each has its start time read.
    for n in names[::10]:
        write(f"/etc/sv/{n}/run", b"#!/bin/sh\nsleep 100000\n")
        os.chmod(f"/etc/sv/{n}/run", 0o755)
        subprocess.Popen([f"/etc/sv/{n}/run"])
    loop = "sh -c 'for d in /etc/sv/*/; do d=${d%/}; " + brenk + " i \"${d##*/}\"; done'"
    m = bench("metrics", [("brenk-metrics", metrics), ("brenk i web", f"{brenk} i web")], 20, 3, "-i")
    m.update(bench("metricsloop", [("shell loop of brenk i", loop)], 3, 1, "-i"))
    mem = peak(metrics)
    row("metrics, 200 services among 5,000 processes: vs one brenk i", m, "brenk-metrics", "brenk i web", mem)
    row("metrics, 200 services among 5,000 processes: vs shell loop", m, "brenk-metrics", "shell loop of brenk i", mem)

table = ["| scenario | brenk median | other | other median | ratio | brenk peak memory |",
         "|---|---|---|---|---|---|"]
for scenario, a, other, b, ratio, mem in rows:
    memory = "" if mem is None else f"{mem / 1024:.1f} MiB"
    shown = f"{ratio:.2f}" if ratio >= 0.1 else f"{ratio:.4f}"
    table.append(f"| {scenario} | {a * 1e3:.2f} ms | {other} | {b * 1e3:.2f} ms | {shown} | {memory} |")
print("\n".join(table))
open(os.path.join(out, "table.md"), "w").write("\n".join(table) + "\n")
