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
# Each file gets a time limit and one more try if clang-tidy hangs or crashes, so that one stuck
# process fails the run with its file's name instead of stalling it.
# Environment: VESSA_TIDY_BUILD_DIR (default build/tidy), VESSA_TIDY_JOBS (default: the number
# of processors), VESSA_TIDY_TIMEOUT (seconds per file and try, default 300).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build_dir="${VESSA_TIDY_BUILD_DIR:-build/tidy}"
jobs="${VESSA_TIDY_JOBS:-$(nproc)}"
export VESSA_TIDY_TIMEOUT="${VESSA_TIDY_TIMEOUT:-300}"

cmake --preset clang16-debug -B "$build_dir" -D VESSA_FUZZ_LINKMAIN=ON >/dev/null

# The project's directories only: not the header-set checks that CMake generates in the build tree.
sources="^$root/(vessa-package|vessa-profile|generator|io|tests|tools|benchmarks|fuzz|python)/.*\.cpp\$"
if [[ $# -gt 0 ]]; then
  sources="^$root/($1)"
fi

# One line per source file in the compile commands, each once.
mapfile -t files < <(/usr/bin/python3 - "$build_dir/compile_commands.json" "$sources" <<'PY'
import json, os, re, sys
pattern = re.compile(sys.argv[2])
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if pattern.search(path) and path not in seen:
        seen.add(path)
        print(path)
PY
)
if [[ ${#files[@]} -eq 0 ]]; then
  echo "tidy.sh: no source file matches $sources" >&2
  exit 1
fi

# Checks one file; its output is printed in one piece under a lock, with the seconds it took.
tidy_one() {
  local file=$1 attempt status output start notes=""
  for attempt in 1 2; do
    start=$SECONDS
    status=0
    output=$(timeout --kill-after=10 "$VESSA_TIDY_TIMEOUT" \
      clang-tidy-16 -p="$VESSA_TIDY_BUILD" -quiet "$file" 2>&1) || status=$?
    # 124 and 137: the time limit; above 128: a signal, such as a crash.
    if [[ $status -lt 124 ]]; then break; fi
    notes+="clang-tidy-16 ended with status $status after $((SECONDS - start))s on try $attempt"$'\n'
  done
  # Its count of warnings in system headers, all filtered out, is noise.
  output=$(grep -Ev '^[0-9]+ warnings? generated\.$' <<<"$output" || true)
  {
    flock 9
    printf 'clang-tidy-16 %s (%ds)\n%s' "${file#"$VESSA_TIDY_ROOT"/}" $((SECONDS - start)) "$notes"
    if [[ -n $output ]]; then printf '%s\n' "$output"; fi
  } 9>>"$VESSA_TIDY_BUILD/tidy.lock"
  [[ $status -eq 0 ]]
}
export -f tidy_one
export VESSA_TIDY_BUILD="$build_dir" VESSA_TIDY_ROOT="$root"

printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'tidy_one "$1"' tidy_one || {
  echo "tidy.sh: clang-tidy found problems or did not finish (above)" >&2
  exit 1
}
