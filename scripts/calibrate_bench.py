#!/usr/bin/python3
"""Times `vessa-profile calibrate` end to end on many generated reports: wall time and peak
memory (the PSS of the process and its children) of one report against N reports read one at a
time (-j 1) and two at a time (-j 2), on large reports and on many small ones, with the ratios
to one report.

    /usr/bin/python3 scripts/calibrate_bench.py [--rounds R] [--reports N] [--small M]

Needs a release build of the tool (cmake --preset gcc-release && cmake --build build/gcc-release
--target vessa-profile). The reports are generated once into --work (default
/tmp/vessa-calibrate-bench; N large reports take about 500 MB each) and kept for later runs.
Rounds alternate the runs, and each time is the median over the rounds; memory is taken in a
run of its own after them. On a shared machine the CPU time (user and system) is steadier than
the wall time.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def generate(tool, path, tiles, samples, seed):
    if os.path.exists(path):
        return
    partial = path + ".partial"
    subprocess.run([tool, "generate", "--tiles", str(tiles), "--samples", str(samples),
                    "--seed", str(seed), "-o", partial], check=True)
    os.replace(partial, path)


def tree_memory(pid):
    """The proportional set size (PSS) of the process and all its descendants now, in bytes: the
    memory each holds, with pages they share (the tool's code and libraries) counted once."""
    total = 0
    pending = [pid]
    while pending:
        current = pending.pop()
        try:
            with open(f"/proc/{current}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1]) * 1024
                        break
            with open(f"/proc/{current}/task/{current}/children") as children:
                pending.extend(int(child) for child in children.read().split())
        except (FileNotFoundError, ProcessLookupError, PermissionError, ValueError):
            pass
    return total


def measure(tool, arguments, sample_memory):
    """Wall seconds, CPU seconds (user and system, children's included) and, when asked, peak
    memory of one run. The tool may read reports in child processes, so the peak is that of the
    whole process tree's PSS, sampled every 10 ms; reading it walks the tool's page tables, so
    runs that are timed are not sampled."""
    start = time.monotonic()
    process = subprocess.Popen([tool] + arguments, stdout=subprocess.DEVNULL)
    peak = 0
    while sample_memory:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid != 0:
            break
        peak = max(peak, tree_memory(process.pid))
        time.sleep(0.01)
    else:
        _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"failed: {' '.join(arguments)}")
    return seconds, usage.ru_utime + usage.ru_stime, peak


def calibrate(files, jobs, output):
    return ["calibrate", "--target", "t", "--build-id", "b", "-j", str(jobs), "-o", output] + files


def run_set(tool, name, single, many, rounds, work):
    runs = {
        "1 report": calibrate([single], 1, os.path.join(work, "one.json")),
        f"{len(many)} reports, -j 1": calibrate(many, 1, os.path.join(work, "j1.json")),
        f"{len(many)} reports, -j 2": calibrate(many, 2, os.path.join(work, "j2.json")),
    }
    figures = {label: [] for label in runs}
    for round_number in range(rounds):
        for label, arguments in runs.items():
            figures[label].append(measure(tool, arguments, False))
        print(f"  {name}: round {round_number + 1} of {rounds} done", file=sys.stderr)
    memory = {label: measure(tool, arguments, True)[2] for label, arguments in runs.items()}
    with open(os.path.join(work, "j1.json"), "rb") as j1, open(os.path.join(work, "j2.json"),
                                                                 "rb") as j2:
        if j1.read() != j2.read():
            sys.exit("-j 1 and -j 2 gave different databases")
    def medians(values):
        return [statistics.median(run[i] for run in values) for i in range(2)]

    base = medians(figures["1 report"]) + [memory["1 report"]]
    print(f"\n{name}")
    print("| run | wall time | × 1 report | CPU time | × 1 report | peak memory | × 1 report |")
    print("|---|---|---|---|---|---|---|")
    for label, values in figures.items():
        wall, cpu = medians(values)
        peak = memory[label]
        print(f"| {label} | {wall:.2f} s | {wall / base[0]:.2f} | {cpu:.2f} s | "
              f"{cpu / base[1]:.2f} | {peak / 2**20:.0f} MiB | {peak / base[2]:.2f} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", default=os.path.join(ROOT, "build/gcc-release/tools/"
                                                             "vessa-profile/vessa-profile"))
    parser.add_argument("--work", default="/tmp/vessa-calibrate-bench")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--reports", type=int, default=16, help="large reports")
    parser.add_argument("--tiles", type=int, default=1472)
    parser.add_argument("--samples", type=int, default=1000)
    parser.add_argument("--small", type=int, default=200, help="small reports (0: none)")
    arguments = parser.parse_args()
    os.makedirs(arguments.work, exist_ok=True)

    large = []
    for seed in range(1, arguments.reports + 1):
        path = os.path.join(arguments.work,
                            f"large-{arguments.tiles}x{arguments.samples}-{seed}.json")
        generate(arguments.tool, path, arguments.tiles, arguments.samples, seed)
        large.append(path)
    small = []
    for seed in range(1, arguments.small + 1):
        path = os.path.join(arguments.work, f"small-64x100-{seed}.json")
        generate(arguments.tool, path, 64, 100, seed)
        small.append(path)

    if large:
        run_set(arguments.tool,
                f"{arguments.reports} reports of {arguments.tiles} × {arguments.samples} samples",
                large[0], large, arguments.rounds, arguments.work)
    if small:
        run_set(arguments.tool, f"{arguments.small} reports of 64 × 100 samples", small[0], small,
                arguments.rounds, arguments.work)


if __name__ == "__main__":
    main()
