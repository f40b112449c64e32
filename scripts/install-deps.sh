#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and CI need. Only what is missing is
# installed, so a second run costs a few dpkg queries. Needs root (or sudo) when something is missing.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev clang-format
  libsimdjson-dev libcli11-dev libfmt-dev zlib1g-dev libzstd-dev libjemalloc-dev)
browser=no
for option in "$@"; do
  case "$option" in
    --all)
      # The second compiler, its sanitizer and fuzzer runtimes, and clang-tidy of the same version.
      packages+=(clang-16 libclang-rt-16-dev clang-tidy-16)
      ;;
    --tests)
      # What the test command needs beyond the build: the Python package's bindings and the
      # pandas, numpy and pytest that it and its tests use, and Dask for the fleet calibration
      # example and its test, all for Debian's interpreter /usr/bin/python3; Chromium with a
      # font for the browser tests, and Node.js and npm unless the machine has them.
      browser=yes
      packages+=(python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pandas
        python3-pytest python3-dask python3-distributed)
      packages+=(chromium fonts-dejavu-core)
      command -v node >/dev/null || packages+=(nodejs)
      command -v npm >/dev/null || packages+=(npm)
      ;;
    *)
      echo "usage: $0 [--all] [--tests]" >&2
      exit 2
      ;;
  esac
done

# The browser tests' driver, from npm, as the lock file pins it.
install_browser_driver() {
  [[ $browser == yes ]] || return 0
  local directory
  directory="$(cd "$(dirname "$0")/../tests/browser" && pwd)"
  [[ -f "$directory/node_modules/puppeteer-core/package.json" ]] && return 0
  echo "installing: puppeteer-core (npm ci in tests/browser)" >&2
  (cd "$directory" && npm ci --no-audit --no-fund --loglevel=error >&2)
}

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [[ ${#missing[@]} -eq 0 ]]; then
  install_browser_driver
  exit 0
fi

sudo_prefix=()
[[ $(id -u) -ne 0 ]] && sudo_prefix=(sudo)
echo "installing: ${missing[*]}" >&2
"${sudo_prefix[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_prefix[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
install_browser_driver
