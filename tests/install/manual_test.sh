#!/usr/bin/env bash
# The manual page and --help name the same options and the same invoke commands.
#   manual_test.sh EXECUTABLE MANUAL_PAGE
set -uo pipefail
app=$1 page=$2

help=$("$app" --help) || { echo "FAIL --help"; exit 1; }
manual=$(MANWIDTH=200 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null) || { echo "FAIL man -l $page"; exit 1; }
section() { awk -v name="$1" '/^[A-Z]/ { on = ($0 == name) } on' <<<"$manual"; }

options() { grep -oE '(^|[ [|,])--?[a-z][a-z-]*' | grep -oE -- '--?[a-z][a-z-]*' | sort -u; }
commands() { grep -oE '\b[a-z]+(_[a-z]+)+\b' | sort -u; }

failures=0
compare() {
  local what=$1 from_help=$2 from_manual=$3
  if [ -n "$from_help" ] && [ "$from_help" = "$from_manual" ]; then
    echo "ok   $what: $(echo $from_help)"
  else
    echo "FAIL $what differ (< --help, > manual page):"
    diff <(echo "$from_help") <(echo "$from_manual")
    failures=$((failures + 1))
  fi
}
compare "options" "$(options <<<"$help")" "$( (section SYNOPSIS; section OPTIONS) | options)"
compare "invoke commands" "$(commands <<<"$help")" "$(section INVOKE | commands)"
# Each command with its arguments, as --help lists them one a line.
signatures() { grep -oE '^ +[a-z]+(_[a-z]+)+( \{.*\})?$' | sed -E 's/^ +//' | sort; }
compare "command arguments" "$(signatures <<<"$help")" "$(section INVOKE | signatures)"
exit $((failures > 0))
