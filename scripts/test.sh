#!/usr/bin/env bash
# Sets everything up, then runs every test: the C++ tests through CTest and
# the Python tests through pytest.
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
exit "$rc"
