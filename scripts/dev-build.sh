#!/usr/bin/env bash
# Developer build in a private folder, so that several people can build and
# test side by side without touching build/py or the installed package.
#
#   scripts/dev-build.sh NAME [cmake --build args...]
#
# Configures build/dev-NAME (C++ tests and the extension), builds, and lays out
# build/dev-NAME/stage/norvalis (the package's Python files linked, the fresh
# extension copied). Run Python against it with
#   PYTHONPATH=build/dev-NAME/stage .venv/bin/python -m pytest tests/python/...
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: scripts/dev-build.sh NAME [build args]}
shift
dir=build/dev-$name
[ -x .venv/bin/python ] || bash scripts/setup.sh
export PATH="$PWD/.venv/bin:$PATH"
if [ ! -f "$dir/build.ninja" ]; then
  launcher=()
  # ccache, where installed, shares object files between several checkouts.
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$PWD/.venv/bin/python" "${launcher[@]}" >/dev/null
fi
cmake --build "$dir" "$@"
. scripts/stage.sh
stage_package "$dir"
echo "PYTHONPATH=$dir/stage"
