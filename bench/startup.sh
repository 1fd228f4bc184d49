#!/usr/bin/env bash
# Start-up and memory of the app against MiniBrowser (bench/startup.mjs), on a virtual
# display with a black root window inside a throwaway session. The app is taken from
# $MIROVANE_BUILD_DIR (default build) or $MIROVANE_APP.
#   bench/startup.sh [--runs N] [--settle MS]
set -euo pipefail
cd "$(dirname "$0")/.."
exec tests/with-session.sh xvfb-run -a -s '-screen 0 1600x1000x24 -br' node bench/startup.mjs "$@"
