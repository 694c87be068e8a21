#!/bin/sh
# Installs the Debian packages the build and the tests need; quick when all are present.
set -eu

packages="build-essential cmake ninja-build pkg-config git
libssl-dev nlohmann-json3-dev libicu-dev libglib2.0-dev
libavahi-client-dev avahi-daemon avahi-utils dbus iproute2
libsecret-1-dev gnome-keyring libsecret-tools
qt6-base-dev libgl-dev libqrencode-dev zbar-tools
libgtest-dev libgmock-dev clang-format
xvfb xauth trayer fonts-dejavu-core fontconfig rsync desktop-file-utils"

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    sudo=""
elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
else
    echo "These Debian packages are missing:$missing" >&2
    echo "Installing them needs root. As root, run:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends$missing" >&2
    exit 1
fi
echo "Installing:$missing"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
