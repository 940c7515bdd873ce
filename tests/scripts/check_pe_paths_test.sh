#!/usr/bin/env bash
# The image check finds a folder of ours only where a path starts with it: a runtime library's
# relative file name that passes through the same folder name is not our folder.
# usage: check_pe_paths_test.sh <src dir> <TavikDesk.exe> <work dir>
set -eu
src=$1
exe=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
fail=0
# text appended to a copy of the image | folder | expected exit status of check_pe.sh
while IFS='|' read -r text dir want; do
    copy=$work/case.exe
    cp "$exe" "$copy"
    printf '\0%s\0' "$text" >>"$copy"
    set +e
    out=$(bash "$src/scripts/check_pe.sh" --no-path "$dir" "$copy" kernel32.dll msvcrt.dll)
    got=$?
    set -e
    if [ "$got" != "$want" ]; then
        echo "FAIL: '$text' with --no-path $dir: exit $got, want $want: $out"
        fail=1
    fi
done <<'CASES'
./mingw-w64-libraries/winpthreads/src/rwlock.c|/src|0
../../src/gdtoa/misc.c|/src|0
/usr/src/mingw-w64/crt/crtexe.c|/src|0
/src/engine/deploy.cpp|/src|1
/src/|/src|1
/home/maker/TavikDesk/engine/deploy.cpp|/home/maker/TavikDesk|1
/home/maker/TavikDesk2/engine/deploy.cpp|/home/maker/TavikDesk|0
CASES
[ $fail -eq 0 ] && echo "OK"
exit $fail
