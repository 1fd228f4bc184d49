#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12, and the packages named as
# arguments (scripts/package.sh adds its packaging tools). Safe to run again: it only installs
# packages that are missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libzip-dev libbrotli-dev nlohmann-json3-dev uuid-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-utils dbus dbus-x11 gnome-keyring webkit2gtk-driver
  libxml2-dev libsecret-tools shared-mime-info
  bubblewrap xdg-dbus-proxy
  python3-gi gir1.2-gtk-3.0 python3-pyatspi at-spi2-core
  libgmime-3.0-dev libcurl4-openssl-dev libsqlite3-dev python3-aiosmtpd openssl apache2 apache2-utils rclone
  librsvg2-bin desktop-file-utils appstream libxml2-utils man-db
  "$@"
)
# Node.js and npm build the interface; a machine may carry them in another package than
# Debian's, so only their absence asks for Debian's.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
