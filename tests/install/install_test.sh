#!/usr/bin/env bash
# Installs the build into a throwaway DESTDIR and checks what was installed: the file list, the
# launcher and the metadata under their validators, the icons' sizes from their PNG headers,
# the SVGs, the manual page under man, and that the launcher's Exec and Icon resolve inside
# the DESTDIR. Also checks that the installers' icons kept in the repository match the drawing.
#   install_test.sh BUILD_DIR SOURCE_DIR APP_ID PACKAGE_NAME VERSION
set -uo pipefail
build=$1 source=$2 app_id=$3 package=$4 version=$5
dest=$(mktemp -d "${TMPDIR:-/tmp}/mirovane-install-XXXXXX")
trap 'rm -rf "$dest"' EXIT

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
pass() { echo "ok   $*"; }

sizes=(16 24 32 48 64 128 256 512)
expected=(
  "bin/$package"
  "share/applications/$app_id.desktop"
  "share/metainfo/$app_id.metainfo.xml"
  "share/icons/hicolor/scalable/apps/$app_id.svg"
  "share/icons/hicolor/symbolic/apps/$app_id-symbolic.svg"
  "share/man/man1/$package.1"
  "share/dbus-1/services/$app_id.service"
)
for s in "${sizes[@]}"; do expected+=("share/icons/hicolor/${s}x${s}/apps/$app_id.png"); done
# The command line's and the window's executables, under the library folder the build was
# configured with.
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
expected+=("$libdir/$package/$package-command-line" "$libdir/$package/$package-window")

# Two prefixes: the package's, and another to show that --prefix is honoured.
for prefix in /usr /opt/mirovane; do
  if ! DESTDIR="$dest${prefix}-root" cmake --install "$build" --prefix "$prefix" >"$dest/install.log" 2>&1; then
    fail "cmake --install --prefix $prefix: $(cat "$dest/install.log")"
    continue
  fi
  root="$dest${prefix}-root$prefix"
  got=$(cd "$root" 2>/dev/null && find . -type f -o -type l | sed 's|^\./||' | sort)
  want=$(printf '%s\n' "${expected[@]}" | sort)
  if [ "$got" = "$want" ]; then pass "installed files under $prefix"; else
    fail "installed files under $prefix:"; diff <(echo "$want") <(echo "$got"); fi
  outside=$(cd "$dest${prefix}-root" && find . -type f | grep -v "^\.$prefix/" || true)
  [ -z "$outside" ] && pass "nothing outside $prefix" || fail "files outside $prefix: $outside"
  # The installed launcher finds the installed executables: asked for the window without a
  # display, the window's own start-up is what fails; --version is the command line's. Both
  # run by themselves too, as the launcher file and the window's passes start them.
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/bin/$package" 2>&1); status=$?
  [ "$status" = 101 ] && [ "$out" = "error while running the application: cannot open display: " ] &&
    pass "the launcher under $prefix starts the window's executable" || fail "the launcher under $prefix and the window's executable ($status): $out"
  out=$("$root/bin/$package" --version 2>&1)
  [ "$out" = "$version" ] && pass "the launcher under $prefix starts the command line's executable" ||
    fail "the launcher under $prefix and the command line's executable: $out"
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/$libdir/$package/$package-window" 2>&1); status=$?
  [ "$status" = 101 ] && [[ "$out" == *"cannot open display"* ]] && pass "the window's executable under $prefix runs" ||
    fail "the window's executable under $prefix ($status): $out"
  out=$("$root/$libdir/$package/$package-command-line" --version 2>&1)
  [ "$out" = "$version" ] && pass "the command line's executable under $prefix runs" || fail "the command line's executable under $prefix: $out"
  # The launcher file and the D-Bus service name the window's executable under this prefix.
  exec_line=$(sed -n 's/^Exec=//p' "$root/share/applications/$app_id.desktop")
  [ "$exec_line" = "$prefix/$libdir/$package/$package-window" ] && [ -x "$dest${prefix}-root$exec_line" ] &&
    pass "the launcher under $prefix starts the installed window's executable" || fail "launcher Exec under $prefix: $exec_line"
  service_exec=$(sed -n 's/^Exec=//p' "$root/share/dbus-1/services/$app_id.service")
  [ "$service_exec" = "$prefix/$libdir/$package/$package-window --gapplication-service" ] &&
    pass "the D-Bus service under $prefix starts the installed window's executable" || fail "D-Bus service Exec under $prefix: $service_exec"
done
root="$dest/usr-root/usr"
executables="$root/$libdir/$package"
# Each process loads only what it uses: the launcher no library of ours and none of GLib's; the
# command line's executable (every `sync` pass) none of GTK and WebKit; the window no network
# library of its own (its checks and passes run in the command line's process, and each library
# the window loads lengthens its start).
libraries=$(ldd "$root/bin/$package" 2>&1)
! grep -qE 'libglib|libgtk|libcurl' <<<"$libraries" && pass "the launcher links none of GLib, GTK or libcurl" ||
  fail "the launcher links: $libraries"
libraries=$(ldd "$executables/$package-command-line" 2>&1)
! grep -qE 'libgtk|libgdk|libwebkit|libjavascriptcore' <<<"$libraries" && grep -q libcurl <<<"$libraries" &&
  pass "the command line's executable links libcurl and no GTK or WebKit" ||
  fail "the command line's executable links: $(grep -E 'libgtk|libgdk|libwebkit|libjavascriptcore|libcurl' <<<"$libraries")"
libraries=$(ldd "$executables/$package-window" 2>&1)
! grep -q 'libcurl' <<<"$libraries" && grep -q libwebkit2gtk <<<"$libraries" && pass "the window's executable links no libcurl" ||
  fail "the window's executable links libcurl: $(grep libcurl <<<"$libraries")"
# A launcher without the others says which one is missing, and still runs with the other.
mkdir -p "$dest/alone/bin" "$dest/alone/$libdir/$package" && cp "$root/bin/$package" "$dest/alone/bin/"
alone=$dest/alone/bin/$package
out=$("$alone" --help 2>&1); status=$?
[ "$status" = 101 ] && [ "$out" = "error while running the application: the command line's executable is missing: $dest/alone/bin/../$libdir/$package/$package-command-line" ] &&
  pass "a lone launcher says that the command line's executable is missing" || fail "a lone launcher, --help ($status): $out"
[ "$("$alone" --version 2>&1)" = "$version" ] && pass "a lone launcher prints the version itself" || fail "a lone launcher, --version: $("$alone" --version 2>&1)"
cp "$executables/$package-command-line" "$dest/alone/$libdir/$package/"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$alone" 2>&1); status=$?
[ "$status" = 101 ] && [ "$out" = "error while running the application: the window's executable is missing: $dest/alone/bin/../$libdir/$package/$package-window" ] &&
  [[ "$("$alone" --help)" == "Usage: $package "* ]] && pass "without the window's executable the launcher says so and runs the command line" ||
  fail "without the window's executable ($status): $out"

# The launcher: desktop-file-validate says nothing at all.
desktop="$root/share/applications/$app_id.desktop"
out=$(desktop-file-validate "$desktop" 2>&1); status=$?
[ "$status" = 0 ] && [ -z "$out" ] && pass "desktop-file-validate" || fail "desktop-file-validate ($status): $out"
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry StartupWMClass)" = "$app_id" ] && pass "StartupWMClass is the app id" || fail "StartupWMClass: $(entry StartupWMClass)"
[ "$(entry DBusActivatable)" = true ] && pass "the launcher is D-Bus activatable" || fail "DBusActivatable: $(entry DBusActivatable)"
service="$root/share/dbus-1/services/$app_id.service"
[ "$(sed -n 's/^Name=//p' "$service")" = "$app_id" ] && pass "the D-Bus service names the app id" || fail "D-Bus service: $(cat "$service")"
exec_line=$(entry Exec)
[[ "$exec_line" != *%* ]] && pass "Exec has no field codes" || fail "Exec has field codes: $exec_line"
icon=$(entry Icon)
found=$(find "$root/share/icons/hicolor" -path "*/apps/$icon.png" -o -path "*/apps/$icon.svg" | wc -l)
[ "$icon" = "$app_id" ] && [ "$found" -ge 9 ] && pass "Icon resolves at every size" || fail "Icon $icon: $found files"

# The AppStream metadata: no errors and no warnings (infos are allowed; see the README).
metainfo="$root/share/metainfo/$app_id.metainfo.xml"
out=$(appstreamcli validate --no-net "$metainfo" 2>&1); status=$?
if [ "$status" = 0 ] && ! grep -qE '^[EW]: ' <<<"$out"; then pass "appstreamcli validate"; else fail "appstreamcli validate ($status): $out"; fi
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" &&
  grep -q "<binary>$package</binary>" "$metainfo" && pass "metadata names the launcher and the binary" ||
  fail "metadata's launchable or binary"

# Every screenshot the metadata names is kept in data/screenshots/, as a PNG of the window.
shots=$(grep -oE '<image>[^<]*</image>' "$metainfo" | sed -E 's|<image>.*/([^/<]*)</image>|\1|')
[ "$(wc -w <<<"$shots")" -ge 3 ] && pass "metadata names $(wc -w <<<"$shots") screenshots" || fail "screenshots: $shots"
for shot in $shots; do
  header=$(od -An -tx1 -N24 "$source/data/screenshots/$shot" 2>/dev/null | tr -d ' \n')
  [ "${header:0:16}" = 89504e470d0a1a0a ] && [ $((16#${header:32:8})) -ge 980 ] && pass "screenshot $shot" ||
    fail "screenshot $shot missing from data/screenshots or not a window-sized PNG"
done

# Icons: PNG signature and size from the header, SVGs parse and render, the symbolic one has
# one colour.
for s in "${sizes[@]}"; do
  png="$root/share/icons/hicolor/${s}x${s}/apps/$app_id.png"
  header=$(od -An -tx1 -N24 "$png" | tr -d ' \n')
  width=$((16#${header:32:8})) height=$((16#${header:40:8}))
  if [ "${header:0:16}" = 89504e470d0a1a0a ] && [ "$width" = "$s" ] && [ "$height" = "$s" ]; then pass "icon ${s}x${s}"
  else fail "icon ${s}x${s}: signature ${header:0:16}, ${width}x${height}"; fi
done
for svg in "$root/share/icons/hicolor/scalable/apps/$app_id.svg" "$root/share/icons/hicolor/symbolic/apps/$app_id-symbolic.svg"; do
  if xmllint --noout "$svg" && rsvg-convert --width 64 --height 64 "$svg" >/dev/null; then pass "$(basename "$svg") parses and renders"
  else fail "$(basename "$svg") does not parse or render"; fi
done
colours=$(grep -oiE '#[0-9a-f]{6}' "$root/share/icons/hicolor/symbolic/apps/$app_id-symbolic.svg" | sort -u | wc -l)
! grep -q 'stroke' "$root/share/icons/hicolor/symbolic/apps/$app_id-symbolic.svg" && [ "$colours" = 1 ] &&
  pass "symbolic icon: one colour, fills only" || fail "symbolic icon: $colours colours or strokes"

# The installers' icons kept in the repository are the drawing at 128 and 256 pixels.
for pair in "128x128.png:128" "128x128@2x.png:256"; do
  kept="$source/icons/${pair%%:*}" size=${pair#*:}
  if cmp -s "$kept" "$root/share/icons/hicolor/${size}x${size}/apps/$app_id.png"; then pass "icons/${pair%%:*}"
  else fail "icons/${pair%%:*} differs from the drawing at $size pixels (copy it from the build's data/icons)"; fi
done

# The manual page renders with man -l, without warnings.
page="$root/share/man/man1/$package.1"
out=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>"$dest/man.err"); status=$?
if [ "$status" = 0 ] && [ ! -s "$dest/man.err" ] && grep -q '^NAME' <<<"$out" && grep -q 'EXIT STATUS' <<<"$out"; then
  pass "man -l renders the manual page"
else
  fail "man -l ($status): $(cat "$dest/man.err")"
fi

exit $((failures > 0))
