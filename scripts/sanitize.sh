#!/usr/bin/env bash
# Sanitised run: builds the C++ tests and the extension with AddressSanitizer
# and UndefinedBehaviorSanitizer in their own folder (build/sanitize), runs
# the C++ tests, then the Python tests against the sanitised extension, and
# prints how long each step took. Any sanitizer report fails the run.
#
#   bash scripts/sanitize.sh [pytest args...]   (default tests/python; JOBS=N build jobs)
#
# Python itself is not sanitised, so the sanitizer runtime is preloaded into
# the interpreter, followed by the C++ runtime: a C++ exception thrown under
# the preloaded runtime then finds the real unwinding entry points. Memory
# refused by the allocator is returned as null (allocator_may_return_null=1)
# rather than reported; the sanitizer's operator new still aborts when it
# gets null, so the MemoryError tests pass here only because every window is
# checked against the memory available before it is allocated.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x .venv/bin/python ] || bash scripts/setup.sh
export PATH="$PWD/.venv/bin:$PATH"
dir=build/sanitize
jobs=${JOBS:-$(nproc)}
start=$(date +%s)
elapsed() { echo "$(( $(date +%s) - $1 ))s"; }

flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all"
if [ ! -f "$dir/build.ninja" ]; then
  launcher=()
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DPython_EXECUTABLE="$PWD/.venv/bin/python" "${launcher[@]}" >/dev/null
fi
echo "== build ($dir, $jobs jobs)"
cmake --build "$dir" -j "$jobs"
. scripts/stage.sh
stage_package "$dir"
echo "   build took $(elapsed "$start")"

common=abort_on_error=1:allocator_may_return_null=1:detect_stack_use_after_return=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== C++ tests (sanitised)"
step=$(date +%s)
ASAN_OPTIONS=$common:detect_leaks=1 ctest --test-dir "$dir" --output-on-failure -j "$jobs"
echo "   C++ tests took $(elapsed "$step")"

echo "== Python tests (sanitised extension)"
step=$(date +%s)
# The runtimes the extension was linked against, sanitizer first.
runtime() { ldd "$dir"/_lib*.so | awk -v lib="$1" 'index($1, lib) == 1 {print $3}'; }
asan=$(runtime libasan.so)
cxx=$(runtime libstdc++.so)
[ -n "$asan" ] && [ -n "$cxx" ] || { echo "sanitizer or C++ runtime not found" >&2; exit 1; }
# The interpreter's own allocations at exit are not ours: no leak report.
set +e
LD_PRELOAD="$asan $cxx" ASAN_OPTIONS=$common:detect_leaks=0 PYTHONPATH="$dir/stage" \
  .venv/bin/python -m pytest -q -p no:cacheprovider "${@:-tests/python}"
rc=$?
set -e
echo "   Python tests took $(elapsed "$step")"
echo "== sanitised run took $(elapsed "$start") in all"
exit "$rc"
