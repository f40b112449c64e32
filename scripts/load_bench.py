#!/usr/bin/python3
"""End-to-end load benchmark: `vessa-profile query` on a large generated report, against a plain
read of the same bytes, timed in alternating rounds of one run.

    /usr/bin/python3 scripts/load_bench.py              # the 497 MB report, plain and .zst
    /usr/bin/python3 scripts/load_bench.py --rounds 9   # more rounds on a noisy machine
    /usr/bin/python3 scripts/load_bench.py --huge       # also a report of more than 4 GiB

For each file it prints the median wall time, the bytes of text read per second, the ratio to
`wc -l` on the plain file (a plain read of the same text) and the peak resident memory. The
.zst file is also set against `zstd -dc`, the floor that decompression alone puts under it.
--huge writes a 4.5 GB report (and needs that much free disk); it proves that reports of any
size load, and takes a few minutes. The reports go to build/bench/load/ and are kept for the
next run.
"""
import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
TOOL = ROOT / "build/bench/tools/vessa-profile/vessa-profile"
WORK = ROOT / "build/bench/load"


def timed(command, stdout=subprocess.DEVNULL):
    """Runs `command` (a list, or a shell pipeline text), its output discarded unless `stdout`
    says where: wall seconds and peak resident bytes of the process (the pipeline's largest)."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=stdout, shell=isinstance(command, str))
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"load_bench: {command} failed")
    return seconds, usage.ru_maxrss * 1024


def generate(samples, suffix):
    path = WORK / f"report-1472x{samples}{suffix}"
    if not path.exists():
        print(f"generating {path.name} ...", file=sys.stderr, flush=True)
        subprocess.run([TOOL, "generate", "--tiles", "1472", "--samples", str(samples),
                        "--seed", "7", "-o", path], check=True)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--huge", action="store_true")
    arguments = parser.parse_args()

    subprocess.run(["cmake", "--preset", "bench"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "bench", "--target", "vessa-profile"],
                   cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    WORK.mkdir(parents=True, exist_ok=True)

    plain = generate(1000, ".json")
    compressed = generate(1000, ".json.zst")
    runs = {
        "wc -l (plain read)": ["wc", "-l", plain],
        "zstd -dc (decompression)": f"zstd -dc '{compressed}'",
        "query .json": [TOOL, "query", plain],
        "query .json.zst": [TOOL, "query", compressed],
    }
    times = {name: [] for name in runs}
    peaks = {name: 0 for name in runs}
    for _ in range(arguments.rounds):
        for name, command in runs.items():
            seconds, peak = timed(command)
            times[name].append(seconds)
            peaks[name] = max(peaks[name], peak)

    text_bytes = plain.stat().st_size
    median = {name: statistics.median(values) for name, values in times.items()}
    floor = median["wc -l (plain read)"]
    print(f"{text_bytes / 1e6:.0f} MB of text, {arguments.rounds} alternating rounds, medians")
    print(f"{'':26} {'seconds':>8} {'MB/s':>7} {'x wc -l':>8} {'peak MB':>8}")
    for name in runs:
        print(f"{name:26} {median[name]:8.3f} {text_bytes / median[name] / 1e6:7.0f} "
              f"{median[name] / floor:8.2f} {peaks[name] / 1e6:8.0f}")
    print(f"query .json.zst is {median['query .json.zst'] / median['zstd -dc (decompression)']:.2f}"
          " x zstd -dc")

    if arguments.huge:
        huge = generate(9000, ".json")
        answer = WORK / "huge-answer.txt"
        with open(answer, "w") as out:
            seconds, peak = timed([TOOL, "query", "--limit", "3", huge], stdout=out)
        if not answer.read_text().startswith("13,248,000 samples on 1,472 tiles"):
            sys.exit(f"load_bench: the answer for {huge.name} is wrong:\n{answer.read_text()}")
        wc_seconds, _ = timed(["wc", "-l", huge])
        print(f"{huge.stat().st_size / 2**30:.2f} GiB report: query {seconds:.1f} s "
              f"({seconds / wc_seconds:.1f} x wc -l), peak {peak / 1e9:.2f} GB")


if __name__ == "__main__":
    main()
