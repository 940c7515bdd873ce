#!/usr/bin/env bash
# A maker's build with an EngineArchive the launcher could not serve from fails, with a message
# that names the archive and the problem, and links nothing; an archive of the right shape
# (Zip64 here) builds. Works in the second release folder of tests/scripts/release_test.sh and
# leaves it built with the demo engine again, byte-identical to the first release.
# usage: engine_archive_check_test.sh <release test work dir> <zip fixture dir> <out dir>
set -eu
work=$(cd "$1" && pwd)
fixtures=$(cd "$2" && pwd)
out=$3
build=$work/second/b/build
source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
exe=$build/bin/TavikDesk.exe
version=$(sed -n 's/^LauncherVersion:STRING=//p' "$build/CMakeCache.txt")
release=$work/first/dist/TavikDesk-$version.exe

# Archives a maker might pass by mistake.
python3 - "$out" "$fixtures" <<'PY'
import os, shutil, sys, zipfile
out, fixtures = sys.argv[1], sys.argv[2]
with open(os.path.join(out, "not-a-zip.zip"), "wb") as f:
    f.write(bytes(range(256)) * 5000)
# The application folder zipped as a folder, one level too deep.
with zipfile.ZipFile(os.path.join(out, "nested.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    root = os.path.join(fixtures, "engine")
    for d, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            path = os.path.join(d, name)
            z.write(path, "TavikDesk/" + os.path.relpath(path, root).replace(os.sep, "/"))
shutil.copy(os.path.join(fixtures, "engine.zip"), os.path.join(out, "unsafe.zip"))
with zipfile.ZipFile(os.path.join(out, "unsafe.zip"), "a") as z:
    z.writestr("../evil.dll", b"outside the app folder")
PY

fail=0
build_with() {
    log=$1
    shift
    { cmake -S "$source" -B "$build" "$@" && cmake --build "$build" --target TavikDesk; } >"$log" 2>&1
}

cases=(
    "not-a-zip.zip|the launcher cannot read it: zip: end of central directory not found"
    "nested.zip|no TavikDesk.exe at the root of the archive: the engine cannot run without it; there is 'TavikDesk/TavikDesk.exe': pack the contents of the application folder, not the folder itself"
    "unsafe.zip|entry '../evil.dll' would be skipped by the launcher as unsafe"
    "engine-split.zip|the launcher cannot read it: zip: multi-disk archives are not supported"
)
for c in "${cases[@]}"; do
    file=${c%%|*}
    reason=${c#*|}
    archive=$out/$file
    [ -f "$archive" ] || archive=$fixtures/$file
    before=$(stat -c %Y.%s "$exe")
    log=$out/${file%.zip}.log
    if build_with "$log" -DEngineArchive="$archive"; then
        echo "FAIL: $file: the build succeeded"
        fail=1
        continue
    fi
    # CMake wraps the first line of its message: compare with the white space folded.
    folded=$(tr -s ' \n' '  ' <"$log")
    for want in "EngineArchive: $archive: this engine archive cannot serve the launcher:" "- $reason"; do
        case "$folded" in
            *"$want"*) ;;
            *) echo "FAIL: $file: no \"$want\" in the build output:"; cat "$log"; fail=1 ;;
        esac
    done
    [ "$(stat -c %Y.%s "$exe")" = "$before" ] || { echo "FAIL: $file: TavikDesk.exe was linked"; fail=1; }
    [ ! -e "$build/generated/engine_archive.checked" ] || { echo "FAIL: $file: the check left its stamp"; fail=1; }
    echo "refused $file:"
    sed -n '/^CMake Error at/,/^g*make/p' "$log" | grep -v '^g*make'

done

# An archive of the right shape with Zip64 records builds, and the launcher embeds it.
if build_with "$out/zip64.log" -DEngineArchive="$fixtures/engine64.zip"; then
    grep -qF "$fixtures/engine64.zip: the engine archive can serve" "$out/zip64.log" ||
        { echo "FAIL: engine64.zip: the check did not run"; cat "$out/zip64.log"; fail=1; }
else
    echo "FAIL: engine64.zip was refused:"
    cat "$out/zip64.log"
    fail=1
fi

# Back to the demo engine: the same bytes as the release.
build_with "$out/demo.log" -DEngineArchive= || { echo "FAIL: the demo build failed"; cat "$out/demo.log"; exit 1; }
cmp "$exe" "$release" || { echo "FAIL: back on the demo engine, the build differs from the release"; fail=1; }
[ $fail -eq 0 ] && echo "OK: each archive that cannot serve was refused by the build"
exit $fail
