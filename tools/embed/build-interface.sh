#!/bin/sh
# Builds the interface into UI_DIR/dist: installs its packages when the lock file changed
# since the last install, runs the bundler, copies dist to COPY_DIR, then touches STAMP.
# UI_DIR/dist is shared by every build folder and rebuilt by each with its own settings; the
# copy, made under the same lock, is this build folder's own and is what it embeds.
#   build-interface.sh UI_DIR STAMP COPY_DIR
set -eu
cd "$1"
# Build folders share node_modules and dist: one build at a time.
exec 9<package.json
flock 9
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npm run build
rm -rf "$3"
cp -R dist "$3"
touch "$2"
