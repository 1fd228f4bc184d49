#!/usr/bin/env bash
# Runs a command in a throwaway desktop session: a private HOME and XDG folders, a private
# D-Bus session bus and an unlocked gnome-keyring holding the Secret Service. Nothing touches
# the real home, and nothing is left running afterwards.
set -euo pipefail

if [ "${MIROVANE_IN_SESSION:-}" != 1 ]; then
  session_home=$(mktemp -d "${TMPDIR:-/tmp}/mirovane-session-XXXXXX")
  trap 'rm -rf "$session_home"' EXIT
  mkdir -p "$session_home/home/.config" "$session_home/home/Documents" "$session_home/runtime" \
           "$session_home/home/.local/share" "$session_home/home/.cache"
  chmod 700 "$session_home/runtime"
  printf 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n' > "$session_home/home/.config/user-dirs.dirs"
  export HOME="$session_home/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_RUNTIME_DIR="$session_home/runtime"
  export MIROVANE_IN_SESSION=1
  unset DBUS_SESSION_BUS_ADDRESS
  status=0
  dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

# Inside the bus: start the keyring, unlocked with a throwaway password.
printf 'mirovane-test-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
exec "$@"
