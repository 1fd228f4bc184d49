#!/usr/bin/env bash
# Starts the portal stand-in in the foreground: tools/portal/start.sh [--port N] [--smtp HOST:PORT:SECURITY] [--webdav URL]
set -euo pipefail
exec node "$(dirname "$0")/server.mjs" "$@"
