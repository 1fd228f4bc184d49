#!/usr/bin/env bash
# Installs what is needed, builds the app, starts the local stand-in of the cloud portal and a
# demo mail submission server on the loopback address, and starts the app, whose default cloud
# URL points at the stand-in (which names the mail server to the app).
# Arguments are passed to the app (for example --inspector).
#
# With a display the app opens on it and uses your own Documents folder. Without one (no
# DISPLAY or WAYLAND_DISPLAY) it starts on a virtual display (Xvfb) with a demo home under
# the build folder, its own session bus and keyring; once the page has loaded, a screenshot
# of the window is saved and its path printed. From a terminal the app then keeps running
# until Ctrl-C; otherwise it is closed after the screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${MIROVANE_BUILD_DIR:-build-run}
port=${MIROVANE_PORTAL_PORT:-8787}
smtp_port=${MIROVANE_SMTP_PORT:-2525}
dav_port=${MIROVANE_DAV_PORT:-8788}
app="$PWD/$build/mirovane-offline-workspace"

if [ "${1:-}" = "--headless-inner" ]; then
  # Inside the virtual display and the session bus: a keyring for the sign-in token, then
  # the app until its first painted page.
  shift
  shot=$1
  shift
  printf 'mirovane-demo' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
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
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIROVANE_BUILD_TESTS=OFF \
  -DMIROVANE_BUILD_BENCHMARKS=OFF "-DMIROVANE_PORTAL_URL=http://127.0.0.1:$port"
cmake --build "$build" -j "$(nproc)"

# A mail submission server on this computer for the demo account: what the app sends lands, one
# file per message, in $build/smtp/messages. Plain SMTP, which the app allows only on loopback.
mkdir -p "$build/smtp/messages"
/usr/bin/python3 tests/fixtures/smtp/smtp_fixture.py --port "$smtp_port" --security none \
  --user demo@mirovane.example --password mirovane-demo --store "$build/smtp/messages" > "$build/smtp/ready" &
smtp=$!
# And a WebDAV folder on this computer for the demo account: documents land in
# $build/webdav/root (plain HTTP, which the app allows only on loopback).
tests/fixtures/webdav/apache_dav.sh start "$PWD/$build/webdav" --plain --port "$dav_port" \
  --user demo@mirovane.example --password mirovane-demo > /dev/null
node tools/portal/server.mjs --port "$port" --smtp "127.0.0.1:$smtp_port:none" \
  --webdav "http://127.0.0.1:$dav_port/dav/" &
portal=$!
trap 'kill "$portal" "$smtp" 2>/dev/null || true; tests/fixtures/webdav/apache_dav.sh stop "$PWD/$build/webdav" || true' EXIT
for _ in $(seq 1 50); do
  grep -q '^ready' "$build/smtp/ready" 2>/dev/null && break
  kill -0 "$smtp" 2>/dev/null || { echo "The demo mail server could not start on port $smtp_port (set MIROVANE_SMTP_PORT)." >&2; exit 1; }
  sleep 0.1
done
for _ in $(seq 1 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$portal" 2>/dev/null || { echo "The portal stand-in could not start on port $port (set MIROVANE_PORTAL_PORT)." >&2; exit 1; }
  sleep 0.1
done
echo "Portal stand-in: http://127.0.0.1:$port (sign in as demo@mirovane.example with the password mirovane-demo)"
echo "Demo mail server: 127.0.0.1:$smtp_port (in Settings, Delivery, type the password mirovane-demo); messages land in $build/smtp/messages"
echo "Demo file storage: http://127.0.0.1:$dav_port/dav/ (the same password); documents land in $build/webdav/root"

status=0
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$app" "$@" || status=$?
  exit "$status"
fi

demo="$PWD/$build/demo-home"
mkdir -p "$demo/.config" "$demo/Documents" "$demo/runtime" "$build/screenshots"
chmod 700 "$demo/runtime"
[ -f "$demo/.config/user-dirs.dirs" ] || printf 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n' > "$demo/.config/user-dirs.dirs"
shot="$PWD/$build/screenshots/window-$(date +%Y%m%d-%H%M%S).png"
echo "No display: starting the app on a virtual display (Xvfb) with the demo home $demo."
env -u DBUS_SESSION_BUS_ADDRESS HOME="$demo" XDG_CONFIG_HOME="$demo/.config" XDG_DATA_HOME="$demo/.local/share" \
  XDG_CACHE_HOME="$demo/.cache" XDG_RUNTIME_DIR="$demo/runtime" \
  dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1000x24' "$0" --headless-inner "$shot" "$@" || status=$?
exit "$status"
