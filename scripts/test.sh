#!/usr/bin/env bash
# Builds everything and runs every test: unit tests (also under AddressSanitizer and
# UndefinedBehaviorSanitizer), command-line tests, interface tests and end-to-end tests on a
# virtual display, all inside a throwaway session with a real keyring.
#
# The tests wait on servers, windows and timers much of the time, so the sanitizer build
# compiles beside them at the lowest priority (and finishes at normal priority after them), and
# the interface tests run beside the unit tests. A step that runs beside others keeps its output
# in build/test-logs/ and shows it when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
logs=build/test-logs
declare -A pids
trap 'for p in "${pids[@]}"; do kill -- "-$p" "$p" 2>/dev/null || true; done' EXIT

# Starts "$@" in the background, its output in $logs/$name.log; `finish name` waits for it,
# shows the output and fails when the step did.
beside() {
  local name=$1
  shift
  "$@" >"$logs/$name.log" 2>&1 &
  pids[$name]=$!
}
finish() {
  local name=$1 status=0
  wait "${pids[$name]}" || status=$?
  echo "=== $name"
  cat "$logs/$name.log"
  if [ "$status" -ne 0 ]; then
    echo "=== $name failed ($status)" >&2
    exit "$status"
  fi
}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIROVANE_FUZZ_REPLAY=OFF
cmake --build build -j "$jobs"
mkdir -p "$logs"

sanitize_build() {
  cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIROVANE_SANITIZE=ON \
    -DMIROVANE_BUILD_GUI=OFF -DMIROVANE_BUILD_BENCHMARKS=OFF -DMIROVANE_RELIABILITY_TESTS=OFF
  cmake --build build-sanitize -j "$jobs"
}
beside sanitize-build setsid nice -n 19 bash -c "$(declare -f sanitize_build); jobs=$jobs; sanitize_build"

# Interface: unit and component tests (Vitest), type check; the portal stand-in's own tests.
# The lock on ui/package.json is the one the native build takes around npm.
interface_tests() {
  if [ ! -f ui/node_modules/.package-lock.json ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
    (cd ui && flock package.json npm ci --no-audit --no-fund)
  fi
  (cd ui && flock package.json sh -c 'npm run --silent typecheck && npm test')
  (cd tools/portal && node --test)
}
beside interface interface_tests

tests/with-session.sh ctest --test-dir build --output-on-failure -j "$jobs"
finish interface

# End to end: the real executable on virtual displays, driven through WebKitWebDriver; two
# files at a time, each in a session and on a display of its own (tests/e2e/run.sh).
# Their own dependencies (axe-core for the accessibility audit) come from tests/e2e's lock file.
if [ ! -f tests/e2e/node_modules/.package-lock.json ] || [ tests/e2e/package-lock.json -nt tests/e2e/node_modules/.package-lock.json ]; then
  (cd tests/e2e && npm ci --no-audit --no-fund)
fi
MIROVANE_BUILD_DIR=build tests/e2e/run.sh --workers 2

# What the sanitizer build has left is built at normal priority: on a machine busy with other
# work the lowest priority would starve it. (Stopped, ninja keeps what it finished.)
kill -TERM -- "-${pids[sanitize-build]}" 2>/dev/null || true
wait "${pids[sanitize-build]}" || true
sanitize_build
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
tests/with-session.sh ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -L 'unit|cli|fuzz'
