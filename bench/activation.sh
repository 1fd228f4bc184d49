#!/usr/bin/env bash
# A later launch against a running window, on a virtual display inside a throwaway session:
# the time from an org.freedesktop.Application.Activate call (what a desktop sends for the
# D-Bus activatable launcher) to its answer, which comes once the window has been presented,
# against a second start of the executable (which presents the window and exits). Medians of
# N rounds. The app is taken from $MIROVANE_BUILD_DIR (default build) or $MIROVANE_APP (a build
# folder's or an installed one).
#   bench/activation.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != --inner ]; then
  exec tests/with-session.sh xvfb-run -a -s '-screen 0 1600x1000x24' "$0" --inner "$@"
fi
shift
rounds=${1:-15}
app=${MIROVANE_APP:-$PWD/${MIROVANE_BUILD_DIR:-build}/mirovane-offline-workspace}
# The app id from the build folder's launcher, or the installed one beside an installed app.
app_id=$( (sed -n "s/^StartupWMClass=//p" "$(dirname "$app")"/data/*.desktop "$(dirname "$app")"/../share/applications/*.desktop 2>/dev/null || true) | head -1)
object=/$(tr . / <<<"$app_id" | tr - _)
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/.config" "$home/Documents"
printf 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n' > "$home/.config/user-dirs.dirs"
HOME=$home XDG_CONFIG_HOME=$home/.config "$app" --screenshot="$home/shot.png" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 1 600); do [ -f "$home/shot.png" ] && break; sleep 0.1; done
[ -f "$home/shot.png" ] || { echo "the app's window did not come" >&2; exit 1; }

ms() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
activate=() second=()
for _ in $(seq 1 "$rounds"); do
  t0=$(ms)
  gdbus call --session --dest "$app_id" --object-path "$object" --method org.freedesktop.Application.Activate '{}' >/dev/null
  t1=$(ms)
  HOME=$home XDG_CONFIG_HOME=$home/.config "$app" >/dev/null 2>&1
  t2=$(ms)
  activate+=($(( (t1 - t0) / 1000 )))
  second+=($(( (t2 - t1) / 1000 )))
done
a=$(printf '%s\n' "${activate[@]}" | median)
s=$(printf '%s\n' "${second[@]}" | median)
echo "Activate over D-Bus to presented (median of $rounds): $(awk -v v="$a" 'BEGIN {printf "%.1f", v / 1000}') ms"
echo "second start of the executable to exit (median of $rounds): $(awk -v v="$s" 'BEGIN {printf "%.1f", v / 1000}') ms"
echo "ratio: $(awk -v a="$a" -v s="$s" 'BEGIN {printf "%.2f", a / s}')x"
