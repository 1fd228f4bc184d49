#!/usr/bin/env bash
# Builds the Debian package mirovane-offline-workspace_<version>-<revision>_<arch>.deb from
# this checkout and prints its path as the last line. The interface is built first (npm, the
# one step that needs the network); the package build itself (debhelper, in a copy of the
# checkout under build-package/) runs offline, without tests or benchmarks.
#   scripts/package.sh            (MIROVANE_PACKAGE_DIR changes build-package/)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh debhelper dpkg-dev fakeroot lintian file

out=$(realpath -m "${MIROVANE_PACKAGE_DIR:-build-package}")
source_copy="$out/source"

# The interface with the deployment settings' defaults, as the package's native build has them.
stamp=$(mktemp)
interface="$out/interface"
mkdir -p "$out"
env -u MIROVANE_PORTAL_URL -u MIROVANE_TEAM_ADDRESS -u MIROVANE_SIGNIN_PLACEHOLDER \
  tools/embed/build-interface.sh "$PWD/ui" "$stamp" "$interface"
rm -f "$stamp"

# A copy of the checkout (tracked and new files, not build folders), with the interface built.
rm -rf "$source_copy"
mkdir -p "$source_copy"
git ls-files -z --cached --others --exclude-standard |
  xargs -0 tar -c --no-recursion -f - | tar -x -C "$source_copy"
cp -r "$interface" "$source_copy/ui/dist"
rm -f "$out"/*.deb "$out"/*.buildinfo "$out"/*.changes

# Binary packages only, unsigned; ccache keeps a later package build short.
export DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}"
# (debhelper gives the build a HOME of its own: the cache stays where the user's is.)
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  CCACHE_DIR=$(ccache --get-config cache_dir)
  export CCACHE_DIR
fi
(cd "$source_copy" && dpkg-buildpackage -b -us -uc)

version=$(cd "$source_copy" && dpkg-parsechangelog -S Version)
package="$out/$(cd "$source_copy" && dpkg-parsechangelog -S Source)_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb"
[ -f "$package" ] || { echo "no package at $package" >&2; exit 1; }
echo "$package"
