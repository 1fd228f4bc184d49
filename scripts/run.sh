#!/usr/bin/env bash
# Installs what is needed, builds, and starts the app. Arguments are passed to the app (for
# example --inspector).
#
# Without a display (no DISPLAY or WAYLAND_DISPLAY) the app starts on a virtual display
# (Xvfb) inside a throwaway session bus; once the page has loaded, a screenshot of the window
# is saved under the build folder and its path printed. From a terminal the app then keeps
# running until Ctrl-C; otherwise it is closed after the screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${MIROVANE_BUILD_DIR:-build}
app="$PWD/$build/mirovane-offline-workspace"

if [ "${1:-}" = "--headless-inner" ]; then
  # Inside the virtual display and the session bus.
  shift
  shot=$1
  shift
  "$app" --screenshot="$shot" "$@" &
  pid=$!
  for _ in $(seq 1 300); do
    [ -f "$shot" ] && break
    if ! kill -0 "$pid" 2>/dev/null; then
      status=0
      wait "$pid" || status=$?
      echo "The app ended (status $status) before its window was shown." >&2
      exit "$status"
    fi
    sleep 0.1
  done
  if [ ! -f "$shot" ]; then
    echo "No screenshot within 30 seconds; stopping the app." >&2
    kill "$pid"
    exit 1
  fi
  echo "Screenshot of the window: $shot"
  if [ -t 0 ]; then
    echo "The app is running on the virtual display $DISPLAY; press Ctrl-C to stop it."
    wait "$pid"
  else
    kill "$pid"
    wait "$pid" || true
  fi
  exit 0
fi

scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$app" "$@"
fi

mkdir -p "$build/screenshots"
shot="$PWD/$build/screenshots/window-$(date +%Y%m%d-%H%M%S).png"
echo "No display: starting the app on a virtual display (Xvfb) in a throwaway session bus."
unset DBUS_SESSION_BUS_ADDRESS
exec dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1000x24' "$0" --headless-inner "$shot" "$@"
