#!/usr/bin/env bash
# Checks that a Windows executable is a GUI-subsystem x86-64 image whose imports are Windows
# system DLLs only (no libstdc++, libgcc, winpthread or zlib1 beside it). With DLL names after
# the program, those are the only DLLs it may import statically (the others are delay-loaded).
# usage: check_pe.sh <program.exe> [dll ...]
set -eu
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
[ $fail -eq 0 ] && echo "OK: $exe is a GUI x86-64 image importing $(echo $dlls)"
exit $fail
