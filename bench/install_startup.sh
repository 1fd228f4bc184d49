#!/usr/bin/env bash
# First paint of the installed app against the build folder's, and the time of a second launch
# (bench/install_startup.mjs), on a virtual display inside a throwaway session. The build
# folder is $MIROVANE_BUILD_DIR (default build); the installed app is the package's executable
# when scripts/package.sh has built one, else a stripped install of the build.
#   bench/install_startup.sh [--runs N]
set -euo pipefail
cd "$(dirname "$0")/.."
exec tests/with-session.sh xvfb-run -a -s '-screen 0 1600x1000x24 -br' node bench/install_startup.mjs "$@"
