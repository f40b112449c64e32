#!/usr/bin/env bash
# Builds the libFuzzer harnesses (the `fuzz` preset: clang++-16 with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time, starting from the committed seed
# corpus. Fails on any crash, leak, undefined behaviour or difference from the reference.
#
#   scripts/fuzz.sh [seconds per harness, default 60]
#
# A longer campaign keeps what it finds between runs:
#   VESSA_FUZZ_WORK_DIR=$HOME/vessa-fuzz scripts/fuzz.sh 3600
# Inputs found there that add coverage can be copied into fuzz/corpus/<harness>/ (after
# minimising with the harness's -merge=1 option) so that every test run replays them.
#
# Environment: VESSA_FUZZ_BUILD_DIR (default build/fuzz), VESSA_FUZZ_WORK_DIR (default: a fresh
# temporary directory, removed afterwards).
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [[ "$seconds" -eq 0 ]]; then
  echo "usage: $0 [seconds per harness]" >&2
  exit 2
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build_dir="${VESSA_FUZZ_BUILD_DIR:-build/fuzz}"

cmake --preset fuzz -B "$build_dir" >/dev/null
cmake --build "$build_dir" --parallel 2

if [[ -n "${VESSA_FUZZ_WORK_DIR:-}" ]]; then
  work_dir="$VESSA_FUZZ_WORK_DIR"
  mkdir -p "$work_dir"
else
  work_dir="$(mktemp -d)"
  trap 'rm -rf "$work_dir"' EXIT
fi
artifacts="$build_dir/fuzz-artifacts"
mkdir -p "$artifacts"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

status=0
for harness in query_fuzzer calibration_fuzzer report_reader_fuzzer; do
  corpus="$work_dir/$harness"
  log="$artifacts/$harness.log"
  mkdir -p "$corpus"
  echo "== $harness: ${seconds}s" >&2
  # New inputs go to the first directory; the committed corpus is only read.
  if "$build_dir/fuzz/vessa_$harness" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$harness-" \
      "$corpus" "fuzz/corpus/$harness" >"$log" 2>&1; then
    grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb))' \
      "$log" >&2 || true
  else
    status=1
    echo "FAILED: $harness; the log is $log, the failing input is in $artifacts/" >&2
    tail -n 60 "$log" >&2
  fi
done
exit "$status"
