#!/usr/bin/env bash
# Builds everything and runs every test: unit tests (also under AddressSanitizer and
# UndefinedBehaviorSanitizer), command-line tests, interface tests and end-to-end tests on a
# virtual display, all inside a throwaway session with a real keyring.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIROVANE_SANITIZE=ON \
  -DMIROVANE_BUILD_GUI=OFF -DMIROVANE_BUILD_BENCHMARKS=OFF -DMIROVANE_RELIABILITY_TESTS=OFF
cmake --build build-sanitize -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
tests/with-session.sh ctest --test-dir build --output-on-failure -j "$jobs"
tests/with-session.sh ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -L 'unit|cli|fuzz'

# End to end: the real executable on a virtual display, driven through WebKitWebDriver; one
# test file at a time (they look for the app's window by its title).
# Their own dependencies (axe-core for the accessibility audit) come from tests/e2e's lock file.
if [ ! -f tests/e2e/node_modules/.package-lock.json ] || [ tests/e2e/package-lock.json -nt tests/e2e/node_modules/.package-lock.json ]; then
  (cd tests/e2e && npm ci --no-audit --no-fund)
fi
MIROVANE_BUILD_DIR=build tests/with-session.sh xvfb-run -a -s '-screen 0 1600x1000x24' \
  node --test --test-concurrency=1 tests/e2e/

# Interface: unit and component tests (Vitest), type check; the portal stand-in's own tests.
# The lock on ui/package.json is the one the native build takes around npm.
if [ ! -f ui/node_modules/.package-lock.json ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
  (cd ui && flock package.json npm ci --no-audit --no-fund)
fi
(cd ui && flock package.json sh -c 'npm run --silent typecheck && npm test')
(cd tools/portal && node --test)
