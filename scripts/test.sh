#!/usr/bin/env bash
# Sets everything up, then runs every test: the C++ tests through CTest and
# the Python tests through pytest, then both again against an AddressSanitizer
# and UBSan build (scripts/sanitize.sh). Arguments go to pytest and make it a
# targeted run: the sanitised pass is then left out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

echo "== C++ tests"
.venv/bin/ctest --test-dir build/py --output-on-failure -j "$(nproc)"

echo "== Python tests"
set +e
.venv/bin/python -m pytest -q "$@"
rc=$?
set -e
# No collected tests is not a failure.
if [ "$rc" -eq 5 ]; then rc=0; fi
if [ "$rc" -ne 0 ] || [ "$#" -gt 0 ]; then exit "$rc"; fi

echo "== Sanitised run"
JOBS=${JOBS:-$(nproc)} bash scripts/sanitize.sh
