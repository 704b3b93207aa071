"""Timing whole processes with hyperfine, for bench.py and fleet.py."""
import json
import os
import statistics
import subprocess


def medians(path_prefix, commands, runs, warmup, opts=(), rounds=2, env=None):
    """commands: list of (label, command) or (label, command, prepare), where prepare
    runs before every run of its command, outside the timing. Runs them in rounds whose
    order alternates (A B C, then C B A, ...), exporting each round to
    PATH_PREFIX.ROUND.json. Returns {label: median seconds} over the runs of all rounds."""
    times = {c[0]: [] for c in commands}
    for r in range(rounds):
        order = commands if r % 2 == 0 else commands[::-1]
        args = ["hyperfine", "-N", "--style", "none", "--runs", str(runs), "--warmup", str(warmup), *opts]
        for c in order:
            if len(c) > 2:
                args += ["--prepare", c[2]]
        for c in order:
            args += ["-n", c[0], c[1]]
        path = f"{path_prefix}.{r}.json"
        subprocess.run(args + ["--export-json", path], check=True, stdout=subprocess.DEVNULL, env=env)
        with open(path) as f:
            for res in json.load(f)["results"]:
                times[res["command"]] += res["times"]
    return {label: statistics.median(t) for label, t in times.items()}
