#!/usr/bin/env bash
# Checks that a Windows executable is a GUI-subsystem x86-64 image whose imports are Windows
# system DLLs only (no libstdc++, libgcc, winpthread or zlib1 beside it). With DLL names after
# the program, those are the only DLLs it may import statically (the others are delay-loaded).
# --no-timestamp: the PE header carries no link time (reproducible builds); --no-path DIR:
# the file holds no mention of that folder (a source or build folder).
# usage: check_pe.sh [--no-timestamp] [--no-path DIR]... <program.exe> [dll ...]
set -eu
no_timestamp=0
no_paths=()
while [ $# -gt 0 ]; do
    case "$1" in
        --no-timestamp) no_timestamp=1; shift ;;
        --no-path) no_paths+=("$2"); shift 2 ;;
        *) break ;;
    esac
done
exe=$1
shift
static_only=" $(echo "$@" | tr '[:upper:]' '[:lower:]') "
objdump=x86_64-w64-mingw32-objdump
headers=$($objdump -p "$exe")
fail=0
$objdump -f "$exe" | grep -q 'file format pei-x86-64' || { echo "not an x86-64 PE image: $exe"; fail=1; }
echo "$headers" | grep -Eq '^Subsystem[[:space:]]+0+2[[:space:]]+\(Windows GUI\)' ||
    { echo "not the Windows GUI subsystem: $(echo "$headers" | grep '^Subsystem')"; fail=1; }
system_dlls=" kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll oleaut32.dll comctl32.dll
 comdlg32.dll msvcrt.dll ws2_32.dll bcrypt.dll crypt32.dll shlwapi.dll windowscodecs.dll uxtheme.dll dwmapi.dll
 msimg32.dll ntdll.dll version.dll rpcrt4.dll secur32.dll userenv.dll imm32.dll winmm.dll iphlpapi.dll "
# One space between names (the list above spans lines), so every name is matched as " name ".
system_dlls=" $(echo $system_dlls) "
dlls=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$dlls" ] || { echo "no imports found"; fail=1; }
for dll in $dlls; do
    lower=$(echo "$dll" | tr '[:upper:]' '[:lower:]')
    case "$system_dlls" in
        *" $lower "*) ;;
        *) echo "imports a DLL that is not a Windows system DLL: $dll"; fail=1 ;;
    esac
    if [ -n "$(echo $static_only)" ]; then
        case "$static_only" in
            *" $lower "*) ;;
            *) echo "imports $dll statically (loaded before main, searched beside the program)"; fail=1 ;;
        esac
    fi
done
if [ $no_timestamp -eq 1 ]; then
    # TimeDateStamp: 4 bytes at 8 past the PE signature, whose offset is at 0x3c.
    pe=$(od -An -tu4 -j 60 -N 4 "$exe" | tr -d ' ')
    stamp=$(od -An -tu4 -j $((pe + 8)) -N 4 "$exe" | tr -d ' ')
    [ "$stamp" = 0 ] || { echo "the PE header carries a link time stamp ($stamp)"; fail=1; }
fi
for dir in ${no_paths[@]+"${no_paths[@]}"}; do
    # As the start of a path ("<dir>/engine/x.cpp"), so a short folder name does not match
    # any text, nor the tail of a longer relative name: the MinGW runtime carries
    # "./mingw-w64-libraries/winpthreads/src/rwlock.c", which is no folder of ours at /src.
    dir=${dir%/}/
    if TAVIK_DIR=$dir LC_ALL=C perl -0777 -ne \
        'exit(/(?<![A-Za-z0-9._~\/\\-])\Q$ENV{TAVIK_DIR}\E/ ? 0 : 1)' -- "$exe"; then
        echo "the image holds the folder path $dir"
        fail=1
    fi
done
[ $fail -eq 0 ] && echo "OK: $exe is a GUI x86-64 image importing $(echo $dlls)"
exit $fail
