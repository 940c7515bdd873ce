// Another program holding a file open, as a virus scanner, a backup tool or a running engine
// does:
//   file_holder <path> <ms> <ready event> [none|image]
// opens the existing file, signals the named event (created by the caller), keeps it open for
// <ms> milliseconds and exits 0. "none" (the default) shares nothing: no other program may
// read, write, rename or delete it meanwhile. "image" shares reading and deleting, as Windows
// does for the image file of a running program or a loaded DLL: others may read and rename it
// but not write it. Exits 2 on a bad command line, 3 when the file cannot be opened.

#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 4 || argc > 5)
        return 2;
    std::wstring mode = argc == 5 ? argv[4] : L"none";
    DWORD share = 0;
    if (mode == L"image")
        share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    else if (mode != L"none")
        return 2;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    if (ready)
        SetEvent(ready);
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    CloseHandle(file);
    return 0;
}
