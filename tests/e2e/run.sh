#!/usr/bin/env bash
# Runs the end-to-end test files, a few at a time. The files look for the app's window by its
# title, talk to the session's bus and keyring and start the app as the single instance, so
# each worker has a throwaway session (tests/with-session.sh) and a virtual display of its own,
# and runs one file at a time; the workers take the files from one queue, the longest first.
# A file's output is shown when it ends. Fails when a file failed.
#   tests/e2e/run.sh [--workers N] [FILE...]     (default: every *.test.mjs, N = 2)
# The app is taken from $MIROVANE_BUILD_DIR (default build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

workers=${MIROVANE_E2E_WORKERS:-2}
files=()
while [ $# -gt 0 ]; do
  case $1 in
    --workers) workers=$2; shift 2 ;;
    *) files+=("$(realpath "$1")"); shift ;;
  esac
done

# The longest files start first, so that no worker is left with a long file at the end.
longest=(hostile_bridge mail_delivery ui_big_workspace everyday hardening appearance accessibility)
if [ ${#files[@]} -eq 0 ]; then
  for name in "${longest[@]}"; do files+=("$here/$name.test.mjs"); done
  for file in "$here"/*.test.mjs; do
    case " ${longest[*]} " in *" $(basename "$file" .test.mjs) "*) ;; *) files+=("$file") ;; esac
  done
fi

state=$(mktemp -d "${TMPDIR:-/tmp}/mirovane-e2e-XXXXXX")
trap 'rm -rf "$state"' EXIT
printf '%s\n' "${files[@]}" > "$state/queue"
mkdir "$state/results"
export MIROVANE_BUILD_DIR=${MIROVANE_BUILD_DIR:-build}
export MIROVANE_E2E_STATE=$state

# One worker, inside its session: a display of its own (Xvfb picks a free number itself and
# writes it when it accepts clients), then the queue's files one by one.
worker() {
  local fifo="$MIROVANE_E2E_STATE/display-$$" display file name status
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$fifo" >"$fifo.log" 2>&1 &
  xvfb=$!  # global: the trap runs after the function has returned
  trap 'kill "$xvfb" 2>/dev/null || true' EXIT
  read -r display <"$fifo" || { echo "the virtual display did not start:" >&2; cat "$fifo.log" >&2; return 1; }
  export DISPLAY=":$display"
  while :; do
    file=$(flock "$MIROVANE_E2E_STATE/lock" sh -c 'head -n 1 "$1" && sed -i 1d "$1"' sh "$MIROVANE_E2E_STATE/queue")
    [ -n "$file" ] || break
    name=$(basename "$file" .test.mjs)
    status=0
    node --test --test-reporter=tap "$file" >"$MIROVANE_E2E_STATE/results/$name.log" 2>&1 || status=$?
    echo "$status" >"$MIROVANE_E2E_STATE/results/$name.status"
    flock "$MIROVANE_E2E_STATE/lock" sh -c 'echo "=== $1 (exit $2)"; cat "$3"' sh "$name" "$status" \
      "$MIROVANE_E2E_STATE/results/$name.log"
  done
}
export -f worker

pids=()
for _ in $(seq "$workers"); do
  (cd "$root" && tests/with-session.sh bash -c worker) &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done

# A count from the summary at the end of a file's output (0 when the file ended before it).
count() { local n; n=$(sed -n "s/^# $1 //p" "$2" 2>/dev/null | tail -n 1); echo "${n:-0}"; }
tests=0 passed=0
for file in "${files[@]}"; do
  name=$(basename "$file" .test.mjs)
  if [ "$(cat "$state/results/$name.status" 2>/dev/null)" != 0 ]; then
    echo "end to end: $name failed" >&2
    failed=1
  fi
  tests=$((tests + $(count tests "$state/results/$name.log")))
  passed=$((passed + $(count pass "$state/results/$name.log")))
done
echo "end to end: $passed of $tests tests passed in ${#files[@]} files"
exit "$failed"
