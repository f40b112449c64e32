#!/usr/bin/env python3
"""Prints every benchmark's time as a ratio to the measurement it is judged against.

Usage: bench_ratios.py RESULTS.json... (Google Benchmark JSON output, run with repetitions)
"""
import sys

from bench_results import fastest_runs

fastest = fastest_runs(sys.argv[1:])

def time_of(name):
    run = fastest.get(name)
    return run["cpu_time"] if run else None

groupings = ["kind", "kernel", "operation", "phase", "tile", "metadata"]
checks = []  # (benchmark, reference, target ratio)
for grouping in groupings:
    floor = "BM_Floor/metadata" if grouping == "metadata" else "BM_Floor/basic"
    default_target = 2.5 if grouping == "kernel" else 4.0
    checks.append((f"BM_Query/{grouping}", floor, default_target))
    checks.append((f"BM_Query/{grouping}_by_name", floor, 4.0))
checks += [
    ("BM_QueryNarrow/kind_kernel", "BM_Floor/basic", 1.5),
    ("BM_QueryNarrow/at_offset", "BM_Floor/basic", 1.5),
    ("BM_QueryNarrow/metadata_filter", "BM_Floor/metadata", 1.5),
    ("BM_QueryListing/top20", "BM_QueryListing/none", 1.1),
    ("BM_Query/kernel_4x", "BM_Query/kernel", 4.4),
    ("BM_Floor/basic_4x", "BM_Floor/basic", None),
    ("BM_Calibrate", "BM_CalibrationFloor", 3.0),
    ("BM_MatchedSamples/time", "BM_Floor/basic", None),
    ("BM_MatchedSamples/length", "BM_Floor/basic", None),
    ("BM_Activity/buckets_1000", "BM_Query/kernel", 1.5),
    ("BM_Activity/buckets_10000", "BM_Query/kernel", None),
    ("BM_Phases/realistic", "BM_Query/kernel", 2.0),
    ("BM_Phases/bsp", "BM_Query/kernel_bsp", 2.0),
    ("BM_Significance", "BM_Query/kernel", None),
]

# Memory: at most 40 bytes per matched sample, plus 1 KiB per group (its accumulator, index
# entry and summary) and 64 KiB per query (the tile runs and the phase numbering, which grow with
# the report's tiles and phases, not with the matched samples).
def memory_verdict(run):
    if "bytes_per_match" not in run:
        return "", True
    per_match, matched, groups = run["bytes_per_match"], run["matched"], run["groups"]
    allowed = 40.0 + ((1024.0 * groups + 65536.0) / matched if matched else 0.0)
    return f"{per_match:.1f}", per_match <= allowed

print()
print(f"{'benchmark':32} {'fastest ms':>10}  {'against':22} {'ratio':>6} {'target':>7} "
      f"{'bytes/match':>12}")
for name, reference, target in checks:
    time, base = time_of(name), time_of(reference)
    if time is None or base is None:
        continue
    ratio = time / base
    memory_text, memory_ok = memory_verdict(fastest[name])
    time_ok = target is None or ratio <= target
    target_text = "" if target is None else f"<= {target:g}"
    verdict = "ok" if time_ok and memory_ok else "MISSED"
    print(f"{name:32} {time:10.1f}  {reference:22} {ratio:6.2f} {target_text:>7} "
          f"{memory_text:>12}  {verdict}")
