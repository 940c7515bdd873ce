#!/usr/bin/env bash
# Two releases of the same source with the same settings, from two source folders into two
# build folders (different paths, different path lengths), give the same TavikDesk.exe: the
# second one passes `sha256sum -c` with the first one's SHA256SUMS, as a maker's rebuild of a
# shipped file would. Leaves both under <work> for the tests that use them. Their archive
# checks run in the given Wine prefix (the tests' own, already booted).
# usage: release_test.sh <source dir> <work dir> <wine prefix>
set -eu
src=$(cd "$1" && pwd)
work=$2
export TAVIK_RELEASE_WINEPREFIX=$3
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# The second source folder: the files of the checkout (tracked and new ones, not the ignored
# build folders), as a fresh clone of this commit would have them.
copy=$work/second/a-longer-source-folder-name/TavikDesk
mkdir -p "$copy"
(cd "$src" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
     tar --null -T - -cf -) | tar -xf - -C "$copy"

log() { echo "== $*"; }
# Both at once: neither reads what the other writes, and the archive checks may share the prefix.
log "release from $src and from $copy"
TAVIK_RELEASE_DIR=$work/first/build TAVIK_DIST_DIR=$work/first/dist bash "$src/scripts/release.sh" >"$work/first.log" 2>&1 &
first=$!
TAVIK_RELEASE_DIR=$work/second/b/build TAVIK_DIST_DIR=$work/second/dist bash "$copy/scripts/release.sh" >"$work/second.log" 2>&1 &
second=$!
wait $first || { kill $second 2>/dev/null; wait $second; tail -40 "$work/first.log"; echo "FAIL: the first release failed"; exit 1; }
wait $second || { tail -40 "$work/second.log"; echo "FAIL: the second release failed"; exit 1; }

version=$(sed -n 's/^LauncherVersion:STRING=//p' "$work/first/build/CMakeCache.txt")
name=TavikDesk-$version.exe
# Each release ships its build's own executable under the versioned name.
for pair in "first/dist first/build" "second/dist second/b/build"; do
    set -- $pair
    cmp "$work/$1/$name" "$work/$2/bin/TavikDesk.exe" || { echo "FAIL: $1/$name is not the built file"; exit 1; }
done
sha256sum "$work/first/dist/$name" "$work/second/dist/$name" | tee "$work/hashes.txt"
if ! cmp "$work/first/dist/$name" "$work/second/dist/$name"; then
    echo "FAIL: the two releases differ"
    exit 1
fi
# The maker's check of a shipped file: the first release's sums, checked against the rebuild.
(cd "$work/second/dist" && sha256sum -c "$work/first/dist/SHA256SUMS") || { echo "FAIL: sha256sum -c"; exit 1; }
# Neither release names a folder of the other build.
bash "$src/scripts/check_pe.sh" --no-timestamp --no-path "$src" --no-path "$copy" --no-path "$work" \
    "$work/second/dist/$name" kernel32.dll msvcrt.dll || exit 1
echo "OK: two releases in different folders are byte-identical"
