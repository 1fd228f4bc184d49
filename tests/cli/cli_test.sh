#!/usr/bin/env bash
# The command line of the real executable: exit statuses, streams and texts.
set -uo pipefail
app="$1"
# Some calls reach the desktop keyring's item: only the throwaway one may be reached.
case "${MIROVANE_IN_SESSION:-}:${HOME:-}" in
  1:*/mirovane-session-*) ;;
  *) echo "refusing to run outside the throwaway session: run it through tests/with-session.sh" >&2; exit 1 ;;
esac
home=$(mktemp -d "${TMPDIR:-/tmp}/mirovane-cli-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config" "$home/Documents"
printf 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n' > "$home/.config/user-dirs.dirs"
export HOME="$home"
unset XDG_CONFIG_HOME

failures=0
# check NAME EXPECTED_STATUS EXPECTED_STDOUT EXPECTED_STDERR -- ARGS...
# An expected stream of '*' is not compared; one starting with '~' must contain the rest.
check() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  shift 5
  local out err status
  out=$("$app" "$@" 2>"$home/stderr"); status=$?
  err=$(cat "$home/stderr")
  local ok=1
  [ "$status" = "$want_status" ] || ok=0
  for pair in "out:$want_out" "err:$want_err"; do
    local which=${pair%%:*} want=${pair#*:} got
    [ "$which" = out ] && got=$out || got=$err
    case "$want" in
      '*') ;;
      '~'*) [[ "$got" == *"${want#\~}"* ]] || ok=0 ;;
      *) [ "$got" = "$want" ] || ok=0 ;;
    esac
  done
  if [ "$ok" = 1 ]; then
    echo "ok   $name"
  else
    echo "FAIL $name: status $status (want $want_status)"; echo "  stdout: $out"; echo "  stderr: $err"
    failures=$((failures + 1))
  fi
}

check "version" 0 "0.1.0" "" -- --version
check "help" 0 "~invoke COMMAND [ARGS]" "" -- --help
check "unknown command" 1 "" "Command nope not found" -- invoke nope
check "argument error" 1 "" \
  'invalid args `title` for command `create_office_document`: invalid type: integer `5`, expected a string' \
  -- invoke create_office_document '{"kind":"document","title":5}'
check "array payload reaches the dispatcher" 1 "" \
  'invalid args `session` for command `save_cloud_session`: command save_cloud_session missing required key session' \
  -- invoke save_cloud_session '[]'
check "args that are not JSON" 2 "" "~ARGS is not valid JSON: EOF while parsing an object at line 1 column 1" -- invoke get_device_identity '{'
check "too many arguments" 2 "" "~Usage: mirovane-offline-workspace" -- invoke a '{}' extra
check "unknown option" 2 "" "~unknown argument: --bogus" -- --bogus
check "identity" 0 '~{"deviceId":"mow-' "" -- invoke get_device_identity
check "identity is stable" 0 "$("$app" invoke get_device_identity)" "" -- invoke get_device_identity
check "snapshot" 0 "~\"root_dir\":\"$home/Documents/Mirovane Offline Workspace\"" "" -- invoke get_workspace_snapshot
check "null result" 0 "null" "" -- invoke clear_cloud_session

rm "$home/.config/user-dirs.dirs"
check "no Documents folder" 1 "" "Could not locate the user Documents folder." -- invoke get_workspace_snapshot

exit $((failures > 0))
