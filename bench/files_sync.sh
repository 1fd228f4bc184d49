#!/usr/bin/env bash
# Uploading a full Documents folder (bench/files_sync.mjs): one `sync` pass of the app against
# one curl process per file to the same Apache WebDAV server over the same TLS, then one large
# file both ways, with the pass's peak resident memory, inside a throwaway session (home,
# session bus, keyring). Builds nothing: the app is taken from --build DIR, else from
# $MIROVANE_BUILD_DIR (default build).
#   bench/files_sync.sh [--build DIR] [--documents N] [--document-kib K] [--large-mib M]
set -euo pipefail
source "$(dirname "$0")/build_arg.sh"
cd "$(dirname "$0")/.."
exec tests/with-session.sh node bench/files_sync.mjs ${args[@]+"${args[@]}"}
