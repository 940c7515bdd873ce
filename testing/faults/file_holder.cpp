// Another program holding a file open, as a virus scanner, a backup tool or a running engine
// does:
//   file_holder <path> <ms> <ready event> [none|image] [<on ms> <off ms>]
// opens the existing file, signals the named event (created by the caller), keeps it open for
// <ms> milliseconds and exits 0. "none" (the default) shares nothing: no other program may
// read, write, rename or delete it meanwhile. "image" shares reading and deleting, as Windows
// does for the image file of a running program or a loaded DLL: others may read and rename it
// but not write it. With <on ms> <off ms> it holds the file that long, lets go for <off ms> and
// holds it again, until <ms> have passed (a scanner that looks again and again).
// Exits 2 on a bad command line, 3 when the file cannot be opened at first.

#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4 && argc != 5 && argc != 7)
        return 2;
    std::wstring mode = argc >= 5 ? argv[4] : L"none";
    DWORD share = 0;
    if (mode == L"image")
        share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    else if (mode != L"none")
        return 2;
    const DWORD total = static_cast<DWORD>(_wtoi(argv[2]));
    const DWORD on = argc == 7 ? static_cast<DWORD>(_wtoi(argv[5])) : total;
    const DWORD off = argc == 7 ? static_cast<DWORD>(_wtoi(argv[6])) : 0;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
    auto open = [&] {
        return CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE file = open();
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    if (ready)
        SetEvent(ready);
    const ULONGLONG end = GetTickCount64() + total;
    for (;;) {
        ULONGLONG now = GetTickCount64();
        Sleep(static_cast<DWORD>(now >= end ? 0 : (end - now < on ? end - now : on)));
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        if (GetTickCount64() >= end || off == 0)
            return 0;
        Sleep(off);
        // Someone may hold it now or have replaced it: the next look takes what is there.
        file = open();
    }
}
