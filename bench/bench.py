"""The benchmark scenarios, run inside the sandbox made by bench/run.

Each scenario times whole processes with hyperfine in rounds whose order alternates
(A B C, then C B A, ...), pools the runs of all rounds, and compares medians. Peak
memory is the maximum resident set size that /usr/bin/time reports for one run.
"""
import os
import resource
import shutil
import signal
import statistics
import subprocess
import time
import sys

from timing import medians

bin_dir = os.path.abspath(sys.argv[1])
out = os.path.join(bin_dir, "results")
brenk = os.path.join(bin_dir, "brenk")
metrics = os.path.join(bin_dir, "brenk-metrics")
rounds = int(os.environ.get("BENCH_ROUNDS", "2"))
# BENCH_ONLY=scan,trim runs only the scenarios named (startup, toggle, trim, onelog,
# alllogs, scan (with the scan of long command lines), metrics, boot, debian, cgroups, tree, many, and fleet, which bench/run runs outside this sandbox); all of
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
    rows.append((scenario, a, other, b, a / b, mem, "ms"))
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

def service(name, files):
    """/etc/sv/NAME with the given files (name: text), each executable but respawn."""
    os.makedirs(f"/etc/sv/{name}", exist_ok=True)
    for f, text in files.items():
        write(f"/etc/sv/{name}/{f}", text.encode())
        os.chmod(f"/etc/sv/{name}/{f}", 0o644 if f == "respawn" else 0o755)


def cpu_seconds(pid):
    """The CPU time of a process so far, in seconds, to the nanosecond (schedstat)."""
    return int(open(f"/proc/{pid}/schedstat").read().split()[0]) / 1e9


def wakeups(pid):
    """How often a process has been switched to so far: its voluntary and involuntary
    context switches."""
    return sum(int(l.split()[1]) for l in open(f"/proc/{pid}/status")
               if l.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")))


def idle_minute(sup):
    """brenk-boot's CPU time and wakeups over BENCH_IDLE_SECONDS (60) of idle, once past
    its first minute (BENCH_IDLE_SETTLE), and its peak resident memory in KiB.
    Returns (cpu seconds, wakeups, seconds measured, rss)."""
    time.sleep(int(os.environ.get("BENCH_IDLE_SETTLE", "65")))
    seconds = int(os.environ.get("BENCH_IDLE_SECONDS", "60"))
    b0, w0, t0 = cpu_seconds(sup.pid), wakeups(sup.pid), time.time()
    time.sleep(seconds)
    b1, w1, t1 = cpu_seconds(sup.pid), wakeups(sup.pid), time.time()
    rss = int([l for l in open(f"/proc/{sup.pid}/status") if l.startswith("VmHWM:")][0].split()[1])
    return b1 - b0, w1 - w0, t1 - t0, rss


def tree_cpu_seconds(pid):
    """The CPU time of a process and of its children that it reaped (stat, in ticks)."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return sum(int(f) for f in fields[11:15]) / os.sysconf("SC_CLK_TCK")


def reap():
    """We are PID 1 of the sandbox: the orphans that ended are ours to reap, or they
    would stay in /proc as zombies for every later scan."""
    try:
        while os.waitpid(-1, os.WNOHANG)[0] > 0:
            pass
    except ChildProcessError:
        pass


def wait_for(pred, seconds=30, step=0.005):
    deadline = time.time() + seconds
    while not pred():
        if time.time() > deadline:
            raise RuntimeError("bench: waited in vain")
        time.sleep(step)


def lines_of(path):
    try:
        return open(path, errors="replace").read().splitlines()
    except FileNotFoundError:
        return []


def respawn_latencies(start_supervisor, names):
    """Kills the daemon of each service in turn, once each, after it ran two seconds (a
    death then is no death at once: no backoff), and returns the times from the kill to
    the start of its up script and to its new daemon running, in seconds."""
    sup = start_supervisor()
    try:
        wait_for(lambda: all(os.path.exists(f"/run/pid.{n}") for n in names))
        time.sleep(2.5)  # watched by now, and older than a death at once
        ups, runs = [], []
        for n in names:
            pid = int(open(f"/run/pid.{n}").read())
            if os.path.exists(f"/var/log/ups.{n}"):
                os.remove(f"/var/log/ups.{n}")
            t0 = time.time()
            os.kill(pid, signal.SIGKILL)

            def new_daemon():
                try:
                    text = open(f"/run/pid.{n}").read().strip()
                    return text and int(text) != pid
                except (FileNotFoundError, ValueError):
                    return False
            # Looked for every 0.2 ms: a look every 5 ms made the figure a multiple of 5 ms.
            wait_for(new_daemon, step=0.0002)
            t1 = time.time()
            wait_for(lambda: lines_of(f"/var/log/ups.{n}"))
            ups.append(float(lines_of(f"/var/log/ups.{n}")[0]) - t0)
            runs.append(t1 - t0)
            time.sleep(2.2)
        return ups, runs
    finally:
        sup.send_signal(signal.SIGTERM)
        sup.wait()


if want("boot"):
    progress("brenk-boot")
    subprocess.run(["pkill", "-f", f"{bin_dir}/idle"])
    time.sleep(0.5)
    reap()
    for f in os.listdir("/etc/sv"):
        shutil.rmtree(f"/etc/sv/{f}")
    # Among 5,000 other processes, as on a busy host.
    subprocess.run([f"{bin_dir}/idle", "5000"], check=True)
    # Death to respawn: 20 daemons that descend from the supervisor, in the README's
    # pattern; up notes when it starts, run its PID. Against a loop that looks every second.
    names = [f"d{i:02d}" for i in range(20)]
    for n in names:
        service(n, {"up": f"#!/bin/sh\ndate +%s.%N >> /var/log/ups.{n}\n(/etc/sv/{n}/run > /dev/null 2>&1 &)\n",
                    "run": f"#!/bin/sh\necho $$ > /run/pid.{n}\nwhile :; do sleep 100; done\n", "respawn": ""})
    write("/etc/rc.conf", ('SERVICES="' + " ".join(names) + '"\n').encode())
    loop = ("while :; do for s in " + " ".join(names) + "; do pgrep -f \"^/bin/sh /etc/sv/$s/run\" > /dev/null || "
            "/etc/sv/$s/up; done; sleep 1; done")

    def clean():
        subprocess.run(["pkill", "-f", "^/bin/sh /etc/sv/"])
        subprocess.run(["pkill", "sleep"])
        time.sleep(0.2)
        reap()
        for n in names:
            for f in (f"/run/pid.{n}", f"/var/log/ups.{n}"):
                if os.path.exists(f):
                    os.remove(f)

    clean()
    boot_up, boot_run = respawn_latencies(
        lambda: subprocess.Popen([f"{bin_dir}/brenk-boot", "run"], stdout=subprocess.DEVNULL), names)
    clean()
    loop_up, loop_run = respawn_latencies(lambda: subprocess.Popen(["sh", "-c", loop], stdout=subprocess.DEVNULL), names)
    clean()
    floor_up, floor_run = respawn_latencies(lambda: subprocess.Popen([f"{bin_dir}/respawn"] + names), names)
    clean()
    # The floor that also stops what the dead run left (its sleep) before the up, as
    # brenk-boot does, so that no two runs overlap.
    stop_up, stop_run = respawn_latencies(lambda: subprocess.Popen([f"{bin_dir}/respawn", "-r"] + names), names)
    clean()
    m = {"brenk-boot": statistics.median(boot_up), "floor": statistics.median(floor_up)}
    row("death to respawn (up started), 20 daemons among 5,000 processes: vs a floor that waits on pidfds", m,
        "brenk-boot", "floor", None)
    m = {"brenk-boot": statistics.median(boot_run), "floor": statistics.median(floor_run)}
    row("kill -9 to the new daemon running, 20 daemons among 5,000 processes: vs the floor", m, "brenk-boot", "floor", None)
    m = {"brenk-boot": statistics.median(boot_up), "floor stopping what is left": statistics.median(stop_up)}
    row("death to respawn (up started), 20 daemons among 5,000 processes: vs a floor that also stops what the run left", m,
        "brenk-boot", "floor stopping what is left", None)
    m = {"brenk-boot": statistics.median(boot_run), "floor stopping what is left": statistics.median(stop_run)}
    row("kill -9 to the new daemon running, 20 daemons among 5,000 processes: vs the floor that stops what is left", m,
        "brenk-boot", "floor stopping what is left", None)
    m = {"brenk-boot": statistics.median(boot_up), "loop polling every second": statistics.median(loop_up)}
    row("death to respawn (up started), 20 daemons among 5,000 processes: vs a loop polling every second", m,
        "brenk-boot", "loop polling every second", None)
    m = {"brenk-boot": statistics.median(boot_run), "loop polling every second": statistics.median(loop_run)}
    row("kill -9 to the new daemon running, 20 daemons among 5,000 processes: vs a loop polling every second", m,
        "brenk-boot", "loop polling every second", None)
    for f in os.listdir("/etc/sv"):
        shutil.rmtree(f"/etc/sv/{f}")

    # Boot of 50 services in the README's pattern, until every daemon runs: brenk-boot start
    # against its floor, a shell loop of the 50 ups.
    names = [f"b{i:02d}" for i in range(50)]
    for n in names:
        service(n, {"up": f"#!/bin/sh\n(/etc/sv/{n}/run > /dev/null 2>&1 &)\n",
                    "run": f"#!/bin/sh\necho $$ > /run/pid.{n}\nwhile :; do sleep 1000; done\n"})
    write("/etc/rc.conf", ('SERVICES="' + " ".join(names) + '"\n').encode())
    ups = " ".join(f"/etc/sv/{n}/up" for n in names)
    times = {"brenk-boot start": [], "the ups alone": []}
    for i in range(10):
        for what, cmd in (("brenk-boot start", [f"{bin_dir}/brenk-boot", "start"]),
                          ("the ups alone", ["sh", "-c", f"for up in {ups}; do $up; done"]))[::1 if i % 2 else -1]:
            t0 = time.time()
            subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
            wait_for(lambda: all(os.path.exists(f"/run/pid.{n}") for n in names))
            times[what].append(time.time() - t0)
            clean()
    m = {k: statistics.median(v) for k, v in times.items()}
    row("boot of 50 services until every daemon runs, among 5,000 processes: vs the ups alone", m,
        "brenk-boot start", "the ups alone", None)
    for f in os.listdir("/etc/sv"):
        shutil.rmtree(f"/etc/sv/{f}")

    # Idle cost: 50 watched services among 5,000 processes, for 60 s, beside a loop that
    # scans /proc once a second; silent services, then services whose daemons each write
    # a line a second to their logs (the README's pattern); brenk-boot's CPU time, its
    # wakeups (context switches) and its peak memory.
    def idle_cost(kind, run):
        names = [f"w{i:02d}" for i in range(50)]
        for n in names:
            service(n, {"up": f"#!/bin/sh\n(/etc/sv/{n}/run >> /var/log/sv/{n}.log 2>&1 &)\n", "run": run, "respawn": ""})
        write("/etc/rc.conf", ('SERVICES="' + " ".join(names) + '"\nLOG_SIZE=1048576\n').encode())
        sup = subprocess.Popen([f"{bin_dir}/brenk-boot", "run"], stdout=subprocess.DEVNULL)
        scanner = subprocess.Popen(["sh", "-c", "while :; do pgrep -f '^/bin/sh /etc/sv/' > /dev/null; sleep 1; done"])
        # The loop's share of a core over the whole while (it costs the same in each minute).
        s0, w0 = tree_cpu_seconds(scanner.pid), time.time()
        cpu, woke, seconds, rss = idle_minute(sup)
        s1, w1 = tree_cpu_seconds(scanner.pid), time.time()
        scanner.kill()
        scanner.wait()
        sup.send_signal(signal.SIGTERM)
        sup.wait()
        idle = {"brenk-boot": cpu / seconds, "loop scanning /proc every second": (s1 - s0) / (w1 - w0)}
        rows.append((f"idle {seconds:.0f} s, 50 {kind} services watched among 5,000 processes: share of a core "
                     f"({cpu * 1e3:.1f} ms of CPU, {woke} wakeups)", idle["brenk-boot"],
                     "loop scanning /proc every second", idle["loop scanning /proc every second"],
                     idle["brenk-boot"] / max(idle["loop scanning /proc every second"], 1e-9), rss, "%"))
        progress(f"  idle, {kind}: brenk-boot {cpu * 1e3:.1f} ms of CPU and {woke} wakeups in {seconds:.0f} s "
                 f"({idle['brenk-boot'] * 100:.4f}% of a core), the loop "
                 f"{idle['loop scanning /proc every second'] * 100:.3f}%; peak RSS {rss} KiB")
        subprocess.run(["pkill", "-f", "^/bin/sh /etc/sv/"])
        subprocess.run(["pkill", "sleep"])
        time.sleep(0.5)
        reap()
        for f in os.listdir("/etc/sv"):
            shutil.rmtree(f"/etc/sv/{f}")
        for f in os.listdir("/var/log/sv"):
            os.unlink(f"/var/log/sv/{f}")

    idle_cost("silent", "#!/bin/sh\nwhile :; do sleep 1000; done\n")
    idle_cost("chatty", "#!/bin/sh\nwhile :; do echo \"$(date) one line of a chatty daemon\"; sleep 1; done\n")
    subprocess.run(["pkill", "-f", f"{bin_dir}/idle"])

    # Stop of 10 services whose down returns at once: brenk-boot stop, a reverse loop of
    # brenk -, and the ten downs alone.
    names = [f"s{i}" for i in range(10)]
    for n in names:
        service(n, {"up": "#!/bin/sh\nexit 0\n", "down": "#!/bin/sh\nexit 0\n"})
    write("/etc/rc.conf", ('SERVICES="' + " ".join(names) + '"\n').encode())
    rev = " ".join(reversed(names))
    m = bench("bootstop", [("brenk-boot stop", f"{bin_dir}/brenk-boot stop"),
                           ("reverse loop of brenk -", f"sh -c 'for s in {rev}; do {brenk} - $s; done'"),
                           ("the downs alone", f"sh -c 'for s in {rev}; do /etc/sv/$s/down; done'")], 50, 5)
    row("stop of 10 services: vs the downs alone", m, "brenk-boot stop", "the downs alone", None)
    row("stop of 10 services: vs a reverse loop of brenk -", m, "brenk-boot stop", "reverse loop of brenk -", None)
    for f in os.listdir("/etc/sv"):
        shutil.rmtree(f"/etc/sv/{f}")
    write("/etc/rc.conf", b'SERVICES="net"\n')

if want("debian"):
    # kill -9 to the new daemon running, for the Debian-way nginx and redis examples
    # (examples/daemons/debian) under brenk-boot: the main process that the pid file names
    # is killed, and the time runs until the pid file names another live process. Against
    # the same up run by hand with nothing of the daemon running, until its pid file names
    # it: what is left to a respawn that must first stop what the daemon left (nginx's
    # workers).
    # Each kill comes 11 s after the last start, so that no backoff counts. Both listen on
    # 127.0.0.1 only, on a port that was free.
    progress("debian way")
    import socket

    def free_port():
        with socket.socket() as sock:
            sock.bind(("127.0.0.1", 0))
            return sock.getsockname()[1]

    examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "daemons", "debian")
    daemons = {"nginx": ("/run/nginx.pid", lambda port: subprocess.run(
        ["sed", "-i", f"s/listen 80 default_server;/listen 127.0.0.1:{port};/; /listen \\[::\\]:80/d",
         "/etc/nginx/sites-enabled/default"], check=True)),
               "redis": ("/run/redis/redis-server.pid", lambda port: subprocess.run(
        ["sed", "-i", f"s/^port .*/port {port}/; s/^bind .*/bind 127.0.0.1/; s|^logfile .*|logfile \"\"|; "
         "s|^dir .*|dir /run/redis|", "/etc/redis/redis.conf"], check=True))}
    os.makedirs("/var/log/nginx", exist_ok=True)
    for f in os.listdir("/etc/sv"):
        shutil.rmtree(f"/etc/sv/{f}")
    for name, (pidfile, prepare) in daemons.items():
        shutil.copytree(os.path.join(examples, name), f"/etc/sv/{name}")
        prepare(free_port())

    def live_pid(pidfile, other):
        try:
            pid = int(open(pidfile).read().split()[0])
            os.kill(pid, 0)
            return pid if pid != other else 0
        except (FileNotFoundError, ValueError, IndexError, ProcessLookupError):
            return 0

    kills = int(os.environ.get("BENCH_DEBIAN_KILLS", "7"))
    for name, (pidfile, prepare) in daemons.items():
        open(f"/etc/sv/{name}/respawn", "w").close()
        write("/etc/rc.conf", f'SERVICES="{name}"\n'.encode())
        sup = subprocess.Popen([f"{bin_dir}/brenk-boot", "run"], stdout=subprocess.DEVNULL)
        boot = []
        try:
            pid = 0
            for i in range(kills):
                wait_for(lambda: live_pid(pidfile, pid), 60)
                pid = live_pid(pidfile, 0)
                time.sleep(11)
                t0 = time.time()
                os.kill(pid, signal.SIGKILL)
                wait_for(lambda: live_pid(pidfile, pid), 60, 0.0002)
                boot.append(time.time() - t0)
        finally:
            sup.send_signal(signal.SIGTERM)
            sup.wait()
        # brenk-boot's stop ran its down: nothing of it runs. Its up by hand, then its down.
        alone = []
        for i in range(kills):
            t0 = time.time()
            subprocess.run([f"/etc/sv/{name}/up"], check=True, stdout=subprocess.DEVNULL)
            wait_for(lambda: live_pid(pidfile, 0), 60, 0.0002)
            alone.append(time.time() - t0)
            # Its daemon is our child once it forked away: reaped as the down waits for its end.
            down = subprocess.Popen([f"/etc/sv/{name}/down"], stdout=subprocess.DEVNULL)
            while down.poll() is None:
                reap()
                time.sleep(0.001)
        m = {"brenk-boot": statistics.median(boot), "its up alone": statistics.median(alone)}
        row(f"kill -9 to the new daemon running, Debian-way {name} under brenk-boot: vs its up run by hand", m,
            "brenk-boot", "its up alone", None)
        progress(f"  {name}: {m['brenk-boot'] * 1e3:.2f} ms against {m['its up alone'] * 1e3:.2f} ms")
    for f in os.listdir("/etc/sv"):
        shutil.rmtree(f"/etc/sv/{f}")
    write("/etc/rc.conf", b'SERVICES="net"\n')

if want("cgroups"):
    # The same work with a cgroup per service and without one (a tmpfs over /sys/fs/cgroup,
    # as where no cgroup2 is mounted): i, + and brenk-metrics among 5,000 processes, and
    # brenk-boot's death to respawn.
    progress("cgroups")
    subprocess.run(["pkill", "-f", "^/bin/sh /etc/sv/"])
    subprocess.run(["pkill", "-f", f"{bin_dir}/idle"])
    time.sleep(0.5)
    reap()
    for f in os.listdir("/etc/sv"):
        shutil.rmtree(f"/etc/sv/{f}")
    subprocess.run([f"{bin_dir}/idle", "5000"], check=True)
    names = [f"c{i:03d}" for i in range(200)]
    for n in names:
        service(n, {"up": f"#!/bin/sh\n(/etc/sv/{n}/run > /dev/null 2>&1 &)\n",
                    "run": "#!/bin/sh\nwhile :; do sleep 100000; done\n"})
    service("quick", {"up": "#!/bin/sh\nexit 0\n"})
    write("/etc/rc.conf", b'SERVICES="c000"\n')

    def stop_all():
        subprocess.run(["pkill", "-f", "^/bin/sh /etc/sv/"])
        subprocess.run(["pkill", "-x", "sleep"])
        time.sleep(0.3)
        reap()

    # The services start once, each in its cgroup. Without cgroups is the same work seen
    # through a read-only tmpfs over /sys/fs/cgroup, mounted before each run of a command
    # "without" and taken off before each run of one "with": the two run side by side, in
    # the same rounds, among the same processes (which run from their directories either way).
    flag = os.path.join(out, "nocgroup")
    hide = f"sh -c '[ -e {flag} ] || {{ mount -t tmpfs -o ro nocgroup /sys/fs/cgroup && touch {flag}; }}'"
    show = f"sh -c '[ ! -e {flag} ] || {{ umount /sys/fs/cgroup && rm {flag}; }}'"
    for n in names:
        subprocess.run([brenk, "+", n], stdout=subprocess.DEVNULL, check=True)
    commands = []
    for what, command in (("brenk i c100", f"{brenk} i c100"), ("brenk + quick", f"{brenk} + quick"),
                          ("brenk-metrics", metrics)):
        commands += [(f"{what} (with cgroups)", command, show), (f"{what} (without)", command, hide)]
    # The machine's speed comes and goes in phases of seconds (a run may take a quarter
    # longer on one core than on the other): short rounds of five runs each, many of them.
    m = medians(os.path.join(out, "cgroups"), commands, 5, 1, ("-i",), 8 * rounds)
    subprocess.run(["sh", "-c", show], check=True)
    stop_all()
    for what in ("brenk i c100", "brenk + quick", "brenk-metrics"):
        row(f"{what}, 200 running services among 5,000 processes: with cgroups vs without", m,
            f"{what} (with cgroups)", f"{what} (without)", None)
    for f in os.listdir("/etc/sv"):
        shutil.rmtree(f"/etc/sv/{f}")

    # Death to respawn, 20 daemons as in the boot scenario: told by the cgroup's event and
    # by the command lines only.
    names = [f"d{i:02d}" for i in range(20)]
    for n in names:
        service(n, {"up": f"#!/bin/sh\ndate +%s.%N >> /var/log/ups.{n}\n(/etc/sv/{n}/run > /dev/null 2>&1 &)\n",
                    "run": f"#!/bin/sh\necho $$ > /run/pid.{n}\nwhile :; do sleep 100; done\n", "respawn": ""})
    write("/etc/rc.conf", ('SERVICES="' + " ".join(names) + '"\n').encode())

    def clean20():
        stop_all()
        for n in names:
            for f in (f"/run/pid.{n}", f"/var/log/ups.{n}"):
                if os.path.exists(f):
                    os.remove(f)

    clean20()
    on_up, on_run = respawn_latencies(
        lambda: subprocess.Popen([f"{bin_dir}/brenk-boot", "run"], stdout=subprocess.DEVNULL), names)
    clean20()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "ro", "nocgroup", "/sys/fs/cgroup"], check=True)
    off_up, off_run = respawn_latencies(
        lambda: subprocess.Popen([f"{bin_dir}/brenk-boot", "run"], stdout=subprocess.DEVNULL), names)
    clean20()
    subprocess.run(["umount", "/sys/fs/cgroup"], check=True)
    m = {"with cgroups": statistics.median(on_up), "without": statistics.median(off_up)}
    row("death to respawn (up started), 20 daemons among 5,000 processes: with cgroups vs without", m,
        "with cgroups", "without", None)
    m = {"with cgroups": statistics.median(on_run), "without": statistics.median(off_run)}
    row("kill -9 to the new daemon running, 20 daemons among 5,000 processes: with cgroups vs without", m,
        "with cgroups", "without", None)
    subprocess.run(["pkill", "-f", f"{bin_dir}/idle"])
    for f in os.listdir("/etc/sv"):
        shutil.rmtree(f"/etc/sv/{f}")

def pss_kib(pids):
    """The proportional set size of the processes, summed, in KiB (smaps_rollup)."""
    total = 0
    for pid in pids:
        for line in open(f"/proc/{pid}/smaps_rollup"):
            if line.startswith("Pss:"):
                total += int(line.split()[1])
    return total


if want("tree"):
    # The memory of the supervision of 50 services where no cgroup may be written (a
    # read-only tmpfs over /sys/fs/cgroup): brenk-boot alone is the subreaper of what the
    # ups leave, no process per service. Its PSS, Debian way (50 daemons that detach) and
    # in the README's pattern (with the 50 run shells), against the least that a process
    # per service would cost: 50 static processes that only wait (floor/pause.c).
    progress("tree")
    reap()
    for f in os.listdir("/etc/sv"):
        shutil.rmtree(f"/etc/sv/{f}")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro", "none", "/sys/fs/cgroup"]).returncode == 0
    names = [f"t{i:02d}" for i in range(50)]
    write("/etc/rc.conf", ('SERVICES="' + " ".join(names) + '"\n').encode())
    found = {}
    for shape in ("Debian way", "README pattern"):
        for n in names:
            if shape == "Debian way":
                service(n, {"up": "#!/bin/sh\n(setsid sleep 100000 < /dev/null > /dev/null 2>&1 &)\n", "respawn": ""})
            else:
                service(n, {"up": f"#!/bin/sh\n(/etc/sv/{n}/run > /dev/null 2>&1 &)\n",
                            "run": "#!/bin/sh\nwhile :; do sleep 100000; done\n", "respawn": ""})
        sup = subprocess.Popen([f"{bin_dir}/brenk-boot", "run"], stdout=subprocess.DEVNULL)
        wait_for(lambda: int(subprocess.run(["pgrep", "-c", "-f", "^sleep 100000"], capture_output=True,
                                            text=True).stdout or 0) == 50)
        time.sleep(3)  # past every start's second of settling
        shells = [int(p) for p in subprocess.run(["pgrep", "-f", "^/bin/sh /etc/sv/"], capture_output=True,
                                                 text=True).stdout.split()]
        found[shape] = pss_kib([sup.pid] + shells)
        sup.send_signal(signal.SIGTERM)
        sup.wait()
        reap()
        for f in os.listdir("/etc/sv"):
            shutil.rmtree(f"/etc/sv/{f}")
    waiters = [subprocess.Popen([f"{bin_dir}/pause"]) for _ in names]
    time.sleep(0.5)
    floor = pss_kib([w.pid for w in waiters])
    for w in waiters:
        w.kill()
        w.wait()
    if mounted:
        subprocess.run(["umount", "/sys/fs/cgroup"])
    for shape, kib in found.items():
        rows.append((f"memory (PSS) of the supervision of 50 services without a cgroup, {shape}: "
                     "vs 50 processes that only wait", kib, "50 waiting processes", floor, kib / floor, None, "KiB"))
        progress(f"  tree, {shape}: {kib} KiB against {floor} KiB")

if want("many"):
    # 500 services among 5,000 other processes, each daemon writing a line a second to its
    # log: the boot until every daemon runs against the 500 ups run by a shell loop; then a
    # minute idle past the first (brenk-boot's CPU and wakeups); and brenk-boot's memory
    # (PSS), against the same supervisor of 50 such services.
    progress("500 services")
    subprocess.run(["pkill", "-f", f"{bin_dir}/idle"])
    time.sleep(0.5)
    reap()
    for f in os.listdir("/etc/sv"):
        shutil.rmtree(f"/etc/sv/{f}")
    subprocess.run([f"{bin_dir}/idle", "5000"], check=True)
    run = "#!/bin/sh\necho $$ > /run/pid.$(basename $(dirname $0))\nwhile :; do echo \"$(date) one line\"; sleep 1; done\n"

    def setup(names):
        for f in os.listdir("/etc/sv"):
            shutil.rmtree(f"/etc/sv/{f}")
        for n in names:
            service(n, {"up": f"#!/bin/sh\n(/etc/sv/{n}/run >> /var/log/sv/{n}.log 2>&1 &)\n", "run": run, "respawn": ""})
        write("/etc/rc.conf", ('SERVICES="' + " ".join(names) + '"\nLOG_SIZE=1048576\n').encode())

    def clean_many(names):
        subprocess.run(["pkill", "-f", "^/bin/sh /etc/sv/"])
        subprocess.run(["pkill", "sleep"])
        time.sleep(0.5)
        reap()
        for n in names:
            for f in (f"/run/pid.{n}", f"/var/log/sv/{n}.log"):
                if os.path.exists(f):
                    os.remove(f)

    def all_run(names):
        return lambda: all(os.path.exists(f"/run/pid.{n}") for n in names)

    found = {}
    for count in (50, 500):
        names = [f"m{i:03d}" for i in range(count)]
        setup(names)
        clean_many(names)
        ups = " ".join(f"/etc/sv/{n}/up" for n in names)
        times = {"brenk-boot run": [], "the ups alone": []}
        for i in range(int(os.environ.get("BENCH_MANY_RUNS", "5"))):
            for what in (("brenk-boot run", "the ups alone") if i % 2 else ("the ups alone", "brenk-boot run")):
                t0 = time.time()
                if what == "the ups alone":
                    subprocess.run(["sh", "-c", f"for up in {ups}; do $up; done"], stdout=subprocess.DEVNULL, check=True)
                    wait_for(all_run(names), 120)
                    times[what].append(time.time() - t0)
                else:
                    sup = subprocess.Popen([f"{bin_dir}/brenk-boot", "run"], stdout=subprocess.DEVNULL)
                    wait_for(all_run(names), 120)
                    times[what].append(time.time() - t0)
                    sup.send_signal(signal.SIGTERM)
                    sup.wait()
                clean_many(names)
        m = {k: statistics.median(v) for k, v in times.items()}
        row(f"boot of {count} chatty services until every daemon runs, among 5,000 processes: vs the ups alone", m,
            "brenk-boot run", "the ups alone", None)
        sup = subprocess.Popen([f"{bin_dir}/brenk-boot", "run"], stdout=subprocess.DEVNULL)
        wait_for(all_run(names), 120)
        cpu, woke, seconds, rss = idle_minute(sup)
        found[count] = pss_kib([sup.pid])
        sup.send_signal(signal.SIGTERM)
        sup.wait()
        clean_many(names)
        rows.append((f"idle {seconds:.0f} s, {count} chatty services among 5,000 processes: brenk-boot's share of a core "
                     f"({cpu * 1e3:.1f} ms of CPU, {woke} wakeups; PSS {found[count]} KiB)",
                     cpu / seconds, "none", 1.0, cpu / seconds, rss, "%"))
        progress(f"  {count} services: idle {cpu * 1e3:.1f} ms of CPU and {woke} wakeups in {seconds:.0f} s; "
                 f"PSS {found[count]} KiB, peak RSS {rss} KiB")
    per = (found[500] - found[50]) / 450
    progress(f"  memory per service: {per:.2f} KiB")
    rows.append(("brenk-boot's memory (PSS) per service, 500 against 50", per, "4 KiB", 4.0, per / 4, None, "KiB each"))
    subprocess.run(["pkill", "-f", f"{bin_dir}/idle"])
    for f in os.listdir("/etc/sv"):
        shutil.rmtree(f"/etc/sv/{f}")

table = ["| scenario | brenk median | other | other median | ratio | brenk peak memory |",
         "|---|---|---|---|---|---|"]
for scenario, a, other, b, ratio, mem, unit in rows:
    memory = "" if mem is None else f"{mem / 1024:.1f} MiB"
    shown = f"{ratio:.2f}" if ratio >= 0.1 else f"{ratio:.4f}"
    if unit == "%":  # a share of one core
        table.append(f"| {scenario} | {a * 100:.3f}% | {other} | {b * 100:.3f}% | {shown} | {memory} |")
    elif unit == "KiB each":
        table.append(f"| {scenario} | {a:.2f} KiB | {other} | {b:.2f} KiB | {shown} | {memory} |")
    elif unit == "KiB":
        table.append(f"| {scenario} | {a / 1024:.2f} MiB | {other} | {b / 1024:.2f} MiB | {shown} | {memory} |")
    else:
        table.append(f"| {scenario} | {a * 1e3:.2f} ms | {other} | {b * 1e3:.2f} ms | {shown} | {memory} |")
print("\n".join(table))
open(os.path.join(out, "table.md"), "w").write("\n".join(table) + "\n")
