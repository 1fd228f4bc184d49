#!/usr/bin/env bash
# Find in the Files view of a workspace of 10,000 documents, key press by key press
# (bench/find.mjs), on a virtual display inside a throwaway session. The app is taken from
# $MIROVANE_BUILD_DIR (default build) or $MIROVANE_APP.
#   bench/find.sh [--rounds N] [--text TEXT]
set -euo pipefail
cd "$(dirname "$0")/.."
exec tests/with-session.sh xvfb-run -a -s '-screen 0 1600x1000x24' node bench/find.mjs "$@"
