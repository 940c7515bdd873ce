#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12 (run as root).
set -eu
packages=(cmake make g++-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 xvfb xauth googletest
          zip unzip p7zip-full python3 imagemagick x11-utils)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi
