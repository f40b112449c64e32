#!/usr/bin/env bash
# Runs clang-tidy (16, matching the clang++-16 presets) with the committed .clang-tidy over the
# project's own sources and fails on any finding (.clang-tidy makes every warning an error).
# Headers are checked through the sources that include them.
#
#   scripts/tidy.sh                 # every source file
#   scripts/tidy.sh 'tools/|io/'    # only files whose path from the project root starts with a
#                                   # match of the regular expression
#
# The compile commands come from a tree that is only configured, never built: the clang16-debug
# preset with the fuzz harnesses' replay build added, so that every source file has an entry.
# Environment: VESSA_TIDY_BUILD_DIR (default build/tidy), VESSA_TIDY_JOBS (default: the number
# of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build_dir="${VESSA_TIDY_BUILD_DIR:-build/tidy}"
jobs="${VESSA_TIDY_JOBS:-$(nproc)}"

cmake --preset clang16-debug -B "$build_dir" -D VESSA_FUZZ_LINKMAIN=ON >/dev/null

# The project's directories only: not the header-set checks that CMake generates in the build tree.
sources="^$root/(vessa-package|vessa-profile|generator|io|tests|tools|benchmarks|fuzz|python)/.*\.cpp\$"
if [[ $# -gt 0 ]]; then
  sources="^$root/($1)"
fi
run-clang-tidy-16 -p "$build_dir" -j "$jobs" -quiet "$sources"
