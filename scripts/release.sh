#!/usr/bin/env bash
# A release: a clean build of TavikDesk.exe alone with the given settings, in a folder of its
# own (build-release), with the engine archive checked and the executable signed when
# SigningCertificate is set; then dist/TavikDesk-<LauncherVersion>.exe and dist/SHA256SUMS.
# The same source and settings give the same file, so a rebuild proves where a release came
# from (README, "Shipping your own build").
# usage: release.sh [-DSetting=value ...]
# TAVIK_RELEASE_DIR and TAVIK_DIST_DIR choose other folders for the build and the result;
# TAVIK_RELEASE_WINEPREFIX the Wine prefix of the build's archive check (kept between releases).
set -eu
# No cd: a relative path in a setting (EngineArchive, SigningCertificate) means the same as
# it does to the caller.
src=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIK_RELEASE_DIR:-$src/build-release}
dist=${TAVIK_DIST_DIR:-$src/dist}
prefix=${TAVIK_RELEASE_WINEPREFIX:-$build.wineprefix}

rm -rf "$build"
# The settings of the mingw preset, which a release needs without the tests.
cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_TESTS=OFF -DTAVIK_WINEPREFIX="$prefix" "$@"
cmake --build "$build" --target TavikDesk --parallel "$(nproc)"

exe=$build/bin/TavikDesk.exe
bash "$src/scripts/check_pe.sh" --no-timestamp --no-path "$src" --no-path "$build" "$exe" kernel32.dll msvcrt.dll

setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(setting LauncherVersion)
[ -n "$(setting EngineArchive)" ] ||
    echo "NOTE: EngineArchive is not set: this release carries the demo engine, not a real one"
if [ -n "$(setting SigningCertificate)" ]; then
    echo "Signed with $(setting SigningCertificate)"
else
    echo "NOTE: SigningCertificate is not set: this release is unsigned"
fi

mkdir -p "$dist"
name=TavikDesk-$version.exe
cp -f "$exe" "$dist/$name.tmp"
mv -f "$dist/$name.tmp" "$dist/$name"
(cd "$dist" && sha256sum TavikDesk-*.exe >SHA256SUMS.tmp && mv -f SHA256SUMS.tmp SHA256SUMS)
echo "$dist/$name"
grep " $name\$" "$dist/SHA256SUMS"
