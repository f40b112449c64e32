#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and CI need. Only what is missing is
# installed, so a second run costs a few dpkg queries. Needs root (or sudo) when something is missing.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev clang-format
  libsimdjson-dev libcli11-dev libfmt-dev zlib1g-dev libzstd-dev libjemalloc-dev)
# The Python package: its bindings, and the pandas, numpy and pytest that it and its tests use,
# all for Debian's interpreter, /usr/bin/python3.
packages+=(python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pandas python3-pytest)
if [[ "${1:-}" == "--all" ]]; then
  # The second compiler, its sanitizer and fuzzer runtimes, and clang-tidy of the same version.
  packages+=(clang-16 libclang-rt-16-dev clang-tidy-16)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_prefix=()
[[ $(id -u) -ne 0 ]] && sudo_prefix=(sudo)
echo "installing: ${missing[*]}" >&2
"${sudo_prefix[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_prefix[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
