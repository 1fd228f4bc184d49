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

# Opening from the command line reaches the default application (a stand-in that records its
# arguments, registered through mimeapps.list in this home), with or without a display.
mkdir -p "$home/.local/share/applications"
export XDG_DATA_HOME="$home/.local/share"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s/opened.txt"\n' "$home" > "$home/record.sh"
chmod +x "$home/record.sh"
printf '[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%f\nMimeType=application/vnd.oasis.opendocument.text;\n' \
  "$home/record.sh" > "$home/.local/share/applications/mirovane-cli-recorder.desktop"
printf '[Default Applications]\napplication/vnd.oasis.opendocument.text=mirovane-cli-recorder.desktop\n' > "$home/.config/mimeapps.list"
"$app" invoke initialize_workspace > /dev/null
welcome="$home/Documents/Mirovane Offline Workspace/Documents/Welcome to Mirovane Offline.odt"
check "open a document" 0 "null" "" -- invoke open_workspace_file '{"path":"Documents/Welcome to Mirovane Offline.odt"}'
for _ in $(seq 300); do [ -s "$home/opened.txt" ] && break; sleep 0.1; done
if [ "$(cat "$home/opened.txt" 2>/dev/null)" = "$welcome" ]; then echo "ok   the application got the path"; else
  echo "FAIL the application got: $(cat "$home/opened.txt" 2>/dev/null)"; failures=$((failures + 1)); fi
check "open outside the workspace" 1 "" "passwd is outside the workspace" -- invoke open_workspace_file '{"path":"/etc/passwd"}'
check "open a folder" 1 "" "Mail is not a file" -- invoke open_workspace_file '{"path":"Mail"}'
check "show without a path" 1 "" \
  'invalid args `path` for command `show_in_file_manager`: command show_in_file_manager missing required key path' \
  -- invoke show_in_file_manager '{}'
[ "$(wc -l < "$home/opened.txt")" = 1 ] && echo "ok   refused paths never reached the application" || {
  echo "FAIL refused paths reached the application"; failures=$((failures + 1)); }

rm "$home/.config/user-dirs.dirs"
check "no Documents folder" 1 "" "Could not locate the user Documents folder." -- invoke get_workspace_snapshot

exit $((failures > 0))
