#!/usr/bin/env bash
# The Debian package: builds it with scripts/package.sh (a whole native build: minutes), checks
# it with lintian (no errors; every warning is one the README lists as kept), unpacks it with
# dpkg-deb -x and runs the unpacked executable's --version and one invoke in a throwaway home.
#   tests/package/package_test.sh        (or: cmake -DMIROVANE_PACKAGE_TESTS=ON, ctest -L package)
set -uo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d "${TMPDIR:-/tmp}/mirovane-package-XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
pass() { echo "ok   $*"; }

scripts/package.sh >"$work/package.log" 2>&1 || { tail -40 "$work/package.log"; fail "scripts/package.sh"; exit 1; }
deb=$(tail -n 1 "$work/package.log")
[[ "$deb" == /*/mirovane-offline-workspace_*-*_*.deb && -f "$deb" ]] && pass "package $deb" || { fail "last line is not the package: $deb"; exit 1; }

# lintian: no errors; warnings only those the README keeps (its "Kept lintian warnings" list).
lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1
kept=$(sed -n '/^### Kept lintian warnings/,/^#/p' README.md | grep -oE '^\| `[a-z0-9-]+`' | tr -d '|` ')
if grep -q '^E: ' "$work/lintian.txt"; then fail "lintian errors:"; grep '^E: ' "$work/lintian.txt"; else pass "lintian: no errors"; fi
unlisted=$(grep '^W: ' "$work/lintian.txt" | awk '{print $3}' | sort -u | grep -vxF -f <(echo "$kept") || true)
[ -z "$unlisted" ] && pass "lintian: every warning is listed in the README" || { fail "lintian warnings not in the README: $unlisted"; cat "$work/lintian.txt"; }

# The fields debhelper fills in: dependencies from dh_shlibdeps, the keyring as a recommendation.
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *libwebkit2gtk-4.1-0* && "$depends" == *libgtk-3-0* && "$depends" == *libsecret-1-0* ]] &&
  pass "Depends: $depends" || fail "Depends lacks the shared libraries: $depends"
[ "$(dpkg-deb -f "$deb" Recommends)" = "gnome-keyring" ] && pass "Recommends: gnome-keyring" || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
contents=$(dpkg-deb -c "$deb")
grep -q '/usr/share/man/man1/mirovane-offline-workspace.1.gz$' <<<"$contents" && pass "manual page compressed" || fail "manual page"
executables=()
for name in command-line window; do
  executable=$(grep -oE "/usr/lib/[^ ]*/mirovane-offline-workspace/mirovane-offline-workspace-$name$" <<<"$contents")
  [ -n "$executable" ] && pass "the $name executable: $executable" || fail "the $name executable is not in the package"
  executables+=("$executable")
done
# The launcher file and the D-Bus service start the packaged window's executable.
dpkg-deb -x "$deb" "$work/root"
for file in "$work"/root/usr/share/applications/*.desktop "$work"/root/usr/share/dbus-1/services/*.service; do
  exec_line=$(sed -n 's/^Exec=//p' "$file")
  [ "${exec_line%% *}" = "${executables[1]}" ] && pass "$(basename "$file") starts ${executables[1]}" ||
    fail "$(basename "$file") starts $exec_line"
done

# Unpacked and run: --version and one command in a throwaway home.
app="$work/root/usr/bin/mirovane-offline-workspace"
for executable in /usr/bin/mirovane-offline-workspace "${executables[@]}"; do
  kind=$(file -b "$work/root$executable")
  [[ "$kind" == *"executable"*", stripped"* ]] && pass "$(basename "$executable") stripped" || fail "$(basename "$executable") not stripped: $kind"
done
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$app" 2>&1)
[[ "$out" == *"cannot open display"* ]] && pass "the unpacked launcher starts the window's executable" ||
  fail "the unpacked launcher and the window's executable: $out"
[ "$("$app" --version)" = "$(dpkg-deb -f "$deb" Version | cut -d- -f1)" ] && pass "unpacked --version" || fail "unpacked --version: $("$app" --version 2>&1)"
mkdir -p "$work/home/.config" "$work/home/Documents"
printf 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n' >"$work/home/.config/user-dirs.dirs"
out=$(env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" "$app" invoke get_workspace_snapshot 2>&1)
[[ "$out" == *"\"root_dir\":\"$work/home/Documents/Mirovane Offline Workspace\""* ]] && pass "unpacked invoke get_workspace_snapshot" || fail "unpacked invoke: $out"

exit $((failures > 0))
