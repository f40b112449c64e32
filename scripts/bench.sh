#!/usr/bin/env bash
# Builds the `bench` preset, runs the benchmark suite with repetitions and prints every
# benchmark's time as a ratio to the measurement it is judged against, beside its target.
#
#   scripts/bench.sh                              # the whole suite, 5 repetitions
#   REPETITIONS=9 scripts/bench.sh                # more repetitions on a noisy machine
#   ALLOCATOR=default scripts/bench.sh            # glibc's default heap thresholds, see below
#   scripts/bench.sh --benchmark_filter=Query     # extra flags go to both executables
#
# Ratios compare times measured in the same run; absolute times on a shared machine mean little.
#
# Heap thresholds: with glibc's defaults, a query that frees tens of megabytes at its end hands
# them back to the kernel, and the next iteration faults them in again. On the virtual machines
# this project is developed on a first touch costs about 15 microseconds per 4 KiB page, some 50
# times an ordinary machine, so the figures would mostly measure the hypervisor. Unless
# ALLOCATOR=default, freed memory stays in the process, as it does in a process that has been
# running for a while.
set -euo pipefail

cd "$(dirname "$0")/.."
repetitions="${REPETITIONS:-5}"
results=build/bench/results

if [[ "${ALLOCATOR:-kept}" != default ]]; then
  export GLIBC_TUNABLES="glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824"
fi

cmake --preset bench >/dev/null
cmake --build --preset bench --parallel 2 --target vessa_query_benchmark vessa_calibration_benchmark
mkdir -p "$results"

for name in query calibration; do
  "build/bench/benchmarks/vessa_${name}_benchmark" \
    --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_display_aggregates_only=true \
    --benchmark_out="$results/$name.json" \
    --benchmark_out_format=json \
    "$@"
done

python3 scripts/bench_ratios.py "$results/query.json" "$results/calibration.json"
