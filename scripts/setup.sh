#!/usr/bin/env bash
# Sets up everything norvalis needs on a fresh Debian machine and builds it:
# system packages (as root, apt-get), a virtual environment in .venv, the
# Python tools and dependencies, then the package itself (C++ core, extension
# and C++ tests, in build/py). Safe to run again: it only does what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# chromium renders the HTML tearsheet in one test (a real browser, headless).
APT_PACKAGES=(g++ libeigen3-dev libboost-dev libgtest-dev python3-venv chromium)
missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing system packages (${missing[*]}); run as root to install them" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

PY=${PYTHON:-python3}
if [ ! -x .venv/bin/python ]; then
  "$PY" -m venv .venv
fi
VPY=.venv/bin/python
stamp=.venv/.deps-installed
reqs="scikit-build-core>=0.10 cmake>=3.26 ninja polars>=1.33,<3 pytest numpy"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$reqs" ]; then
  "$VPY" -m pip install -q --upgrade pip
  # shellcheck disable=SC2086
  "$VPY" -m pip install -q $reqs
  echo "$reqs" > "$stamp"
fi

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
start=$(date +%s)
"$VPY" -m pip install -q --no-build-isolation --no-deps .
end=$(date +%s)
echo "setup: build and install took $((end - start)) s on $(nproc) cores"
