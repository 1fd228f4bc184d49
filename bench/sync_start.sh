#!/usr/bin/env bash
# The start of a delivery pass to its first connection (bench/sync_start.mjs), inside a
# throwaway session (home, session bus, keyring), for each APP given (default: the build's).
#   bench/sync_start.sh [--runs N] [APP...]
set -euo pipefail
cd "$(dirname "$0")/.."
exec tests/with-session.sh node bench/sync_start.mjs "$@"
