"""How long vp.samples takes to build the DataFrame of every sample, against the default query.

    PYTHONPATH=build/gcc-release/python /usr/bin/python3 benchmarks/python_samples.py REPORT [ROUNDS]

REPORT is best the suite's 1,472 x 1,000 report (`vessa-profile generate --tiles 1472 --samples
1000 -o /tmp/big.json`). Each round times `vp.query(report).groups` (the default query and its
DataFrame) and `vp.samples(report)` (every sample: one pass of the library's matched_samples, the
numpy columns filled in C++, Categoricals from codes, the DataFrame), alternately; the fastest of
each is compared. The target is a ratio of at most 3.

As in scripts/bench.sh, freed memory stays in the process unless ALLOCATOR=default: on the
development machines a first touch of a page costs some 50 times an ordinary machine's, and glibc
would hand the hundred megabytes of columns back to the kernel after every round.
"""

import gc
import os
import sys
import time

TUNABLES = "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824"
if os.environ.get("ALLOCATOR") != "default" and os.environ.get("GLIBC_TUNABLES") != TUNABLES:
    # glibc reads its tunables when the process starts, so the script starts itself again.
    os.execve(sys.executable, [sys.executable, *sys.argv], {**os.environ, "GLIBC_TUNABLES": TUNABLES})

import vessa_profile as vp  # noqa: E402


def timed(function, results):
    gc.collect()
    start = time.perf_counter()
    value = function()
    results.append(time.perf_counter() - start)
    return value


def main() -> int:
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 7
    start = time.perf_counter()
    report = vp.read_report(sys.argv[1])
    print(f"{report.name}: {report.sample_count:,} samples on {report.tile_count:,} tiles, "
          f"read in {time.perf_counter() - start:.2f} s")
    query_times, sample_times = [], []
    for _ in range(rounds):
        groups = timed(lambda: vp.query(report).groups, query_times)
        frame = timed(lambda: vp.samples(report), sample_times)
        del groups, frame
    best_query, best_samples = min(query_times), min(sample_times)
    print(f"vp.query(report).groups  {best_query * 1000:8.1f} ms  (fastest of {rounds})")
    print(f"vp.samples(report)       {best_samples * 1000:8.1f} ms  "
          f"({report.sample_count / best_samples / 1e6:.1f} million rows/s)")
    print(f"ratio {best_samples / best_query:.2f} (target <= 3)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
