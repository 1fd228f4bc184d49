#!/bin/sh
# Builds the interface into UI_DIR/dist: installs its packages when the lock file changed
# since the last install, then runs the bundler, then touches STAMP.
#   build-interface.sh UI_DIR STAMP
set -eu
cd "$1"
# Build folders share node_modules and dist: one build at a time.
exec 9<package.json
flock 9
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npm run build
touch "$2"
