"""Measuring two programs side by side in one run: each run's wall time, CPU seconds (user + sys,
its own and its waited-for children's) and peak RSS, runs of the sides alternating, medians.

Used by http_bench and parallel_bench. Two optional ways to run every side alike:
  BENCH_CPUS=0,1   pins every measured program to those CPUs (taskset -c)
  BENCH_BUSY=2     keeps that many other processes busy on a core each while the figures run
  BENCH_BEFORE=P   an earlier build of the updater, run as a third side in the same pairs
"""

import os
import platform
import statistics
import subprocess
import time
from contextlib import contextmanager
from dataclasses import dataclass, field
from pathlib import Path

TIME = "/usr/bin/time"


@dataclass
class Run:
    wall: float
    cpu: float  # user + sys, seconds
    rss_kib: int


@dataclass
class Side:
    name: str
    runs: list = field(default_factory=list)

    def median(self, attr: str) -> float:
        return statistics.median(getattr(r, attr) for r in self.runs)

    def summary(self) -> str:
        return (f"{self.name} {self.median('wall'):.2f} s (cpu {self.median('cpu'):.2f} s, "
                f"peak RSS {max(r.rss_kib for r in self.runs) / 1024:.1f} MiB)")


def pinned(argv: list) -> list:
    """`argv` under /usr/bin/time, and under taskset when BENCH_CPUS is set. Goes last in a
    command line (after unshare and the trust-store mount), so only the program is measured."""
    cpus = os.environ.get("BENCH_CPUS")
    timed = [TIME, "-f", "@@ %e %U %S %M", *map(str, argv)]
    return ["taskset", "-c", cpus, *timed] if cpus else timed


def measured(full_argv: list, what: str, env=None, timeout=None, cwd=None) -> Run:
    """Runs a command line built with pinned(); stops the bench unless it exits with 0."""
    result = subprocess.run(full_argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env,
                            timeout=timeout, cwd=cwd)
    err = result.stderr.decode(errors="replace")
    if result.returncode != 0:
        raise SystemExit(f"{what} failed ({result.returncode}): {err[-2000:]}")
    line = [ln for ln in err.splitlines() if ln.startswith("@@ ")][-1]
    wall, user, sys_, rss = line.split()[1:]
    return Run(float(wall), float(user) + float(sys_), int(rss))


def report(figure: str, ours: Side, anchor: Side, goal: float, before: Side = None) -> None:
    ratio = ours.median("wall") / anchor.median("wall")
    verdict = "met" if ratio <= goal else "MISSED"
    text = f"{figure}: {ours.summary()}; {anchor.summary()}; ratio {ratio:.2f} (goal <= {goal}, {verdict})"
    if before is not None and before.runs:
        text += f"; {before.summary()}, ratio {before.median('wall') / anchor.median('wall'):.2f}"
    print(text, flush=True)


def before_patcher():
    """BENCH_BEFORE as a path, or None."""
    path = os.environ.get("BENCH_BEFORE")
    return Path(path).resolve() if path else None


def machine_note() -> str:
    flags = Path("/proc/cpuinfo").read_text().split()
    sha = "with" if "sha_ni" in flags else "without"
    load = os.getloadavg()[0]
    note = f"{os.cpu_count()} cores {sha} SHA extensions, {platform.machine()}, load {load:.1f} at the start"
    if os.environ.get("BENCH_CPUS"):
        note += f", pinned to CPUs {os.environ['BENCH_CPUS']}"
    if int(os.environ.get("BENCH_BUSY", "0")):
        note += f", {os.environ['BENCH_BUSY']} busy processes beside"
    return note


@contextmanager
def busy_processes():
    """BENCH_BUSY processes spinning on the CPUs that BENCH_CPUS names (all when unset) while the
    block runs."""
    count = int(os.environ.get("BENCH_BUSY", "0"))
    spin = ["python3", "-c", "while True: pass"]
    cpus = os.environ.get("BENCH_CPUS")
    procs = [subprocess.Popen(["taskset", "-c", cpus, *spin] if cpus else spin) for _ in range(count)]
    try:
        time.sleep(0.2 if procs else 0)
        yield
    finally:
        for p in procs:
            p.kill()
            p.wait()
