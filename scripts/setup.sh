#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12 (bookworm) or 13 (trixie), as
# root or through sudo; debootstrap and iproute2 are for scripts/debian13.sh.
# Nothing is fetched when every package is already there.
set -eu
. /etc/os-release
# 7z: Debian 13's p7zip-full is only a transitional package for 7zip, which Debian 12's 7zip
# (7zz only) is not yet.
sevenzip=7zip
[ "${VERSION_ID:-}" = 12 ] && sevenzip=p7zip-full
packages=(cmake make g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 xvfb xauth googletest
          zip unzip "$sevenzip" python3 imagemagick x11-utils osslsigncode openssl git debootstrap iproute2)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi
