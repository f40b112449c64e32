#!/usr/bin/env bash
# Writes HTML reports of the example report and of a generated one with the tool, then opens them
# in Chromium (report_test.mjs). Usage: run-browser-test.sh TOOL NODE CHROMIUM WORK_DIR
set -euo pipefail
tool="$1" node="$2" chromium="$3" work="$4"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$work"
"$tool" report "$here/../../examples/report.json" -o "$work/example.html"
# Wide enough that the heat map draws bands of tiles, small enough for a Debug build.
"$tool" generate --tiles 300 --samples 150 --seed 11 -o "$work/generated.json.zst"
"$tool" report --group-by operation --buckets 300 "$work/generated.json.zst" -o "$work/generated.html"
exec "$node" "$here/report_test.mjs" "$chromium" "$work/screenshots" "$work/example.html" \
  "$work/generated.html"
