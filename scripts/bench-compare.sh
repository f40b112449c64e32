#!/usr/bin/env bash
# Compares the benchmarks of the working tree with those of another commit, as absolute times of
# the two builds run alternately in one session. On a shared machine the time of any single run,
# the floor's included, moves by 10 to 20 %, so ratios taken from two separate sessions cannot
# tell a 5 % change from noise; alternating the two builds exposes both to the same conditions.
#
#   scripts/bench-compare.sh HEAD~1                        # everything, 3 rounds
#   ROUNDS=5 scripts/bench-compare.sh main 'BM_Query/kernel$'
#   ROUNDS=4 REPETITIONS=3 scripts/bench-compare.sh main 'BM_Query/'   # steadier, 12 runs a side
#
# The other commit is checked out into build/compare/source and built there with the `bench`
# preset; the working tree is built with the `bench` preset as usual. Each round runs every
# benchmark REPETITIONS times (default 1) in each build. For each benchmark the fastest CPU time
# over all rounds and repetitions is printed for both, with the change in percent.
set -euo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: scripts/bench-compare.sh COMMIT [BENCHMARK_FILTER]" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
base_commit="$(git rev-parse --verify "$1^{commit}")"
filter="${2:-.}"
rounds="${ROUNDS:-3}"
repetitions="${REPETITIONS:-1}"
compare=build/compare

if [[ "${ALLOCATOR:-kept}" != default ]]; then
  # As in scripts/bench.sh: freed memory stays in the process.
  export GLIBC_TUNABLES="glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824"
fi

mkdir -p "$compare"
if [[ -d "$compare/source" ]]; then
  git -C "$compare/source" checkout --quiet --detach "$base_commit"
else
  git worktree add --quiet --detach "$compare/source" "$base_commit"
fi

targets=(vessa_query_benchmark vessa_calibration_benchmark)
cmake --preset bench >/dev/null
cmake --build --preset bench --parallel 2 --target "${targets[@]}"
(cd "$compare/source" && cmake --preset bench -B "../base" >/dev/null &&
  cmake --build ../base --parallel 2 --target "${targets[@]}")

results="$compare/results"
rm -rf "$results"
mkdir -p "$results"
for round in $(seq "$rounds"); do
  for side in base current; do
    build_dir=build/bench
    [[ $side == base ]] && build_dir="$compare/base"
    for name in query calibration; do
      "$build_dir/benchmarks/vessa_${name}_benchmark" \
        --benchmark_filter="$filter" \
        --benchmark_repetitions="$repetitions" \
        --benchmark_out="$results/$side-$name-$round.json" \
        --benchmark_out_format=json >/dev/null 2>>"$results/log.txt" ||
        { cat "$results/log.txt" >&2; exit 1; }
    done
  done
done

python3 - "$results" "$base_commit" <<'EOF'
import glob, os, sys

sys.path.insert(0, "scripts")
from bench_results import fastest_runs

results, base_commit = sys.argv[1], sys.argv[2]
base = fastest_runs(glob.glob(os.path.join(results, "base-*.json")))
current = fastest_runs(glob.glob(os.path.join(results, "current-*.json")))

print(f"\nfastest CPU time in ms; base is {base_commit[:12]}")
print(f"{'benchmark':36} {'base':>10} {'current':>10} {'change':>8}")
for name in sorted(base.keys() & current.keys()):
    before, after = base[name]["cpu_time"], current[name]["cpu_time"]
    print(f"{name:36} {before:10.1f} {after:10.1f} {(after / before - 1.0) * 100.0:+7.1f}%")
EOF
