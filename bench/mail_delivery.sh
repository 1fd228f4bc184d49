#!/usr/bin/env bash
# Delivering a full outbox (bench/mail_delivery.mjs): one `sync` pass of the app against one
# curl process per message to the same SMTP fixture with STARTTLS, the pass's resident memory,
# and the window's frames while a pass runs, on a virtual display inside a throwaway session
# (home, session bus, keyring). Builds nothing: the app is taken from --build DIR, else from
# $MIROVANE_BUILD_DIR (default build).
#   bench/mail_delivery.sh [--build DIR] [--messages N] [--idle-seconds S] [--no-window]
set -euo pipefail
source "$(dirname "$0")/build_arg.sh"
cd "$(dirname "$0")/.."
exec tests/with-session.sh xvfb-run -a -s '-screen 0 1600x1000x24' node bench/mail_delivery.mjs ${args[@]+"${args[@]}"}
