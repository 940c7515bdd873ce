// Test stand-in for the handler of a URL protocol: writes its first argument, UTF-8, to the
// file named by TAVIK_URL_RECORD (a temporary name first, then renamed, so a reader never sees
// a part of it).

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "base/utf.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    wchar_t out[32768];
    DWORD n = GetEnvironmentVariableW(L"TAVIK_URL_RECORD", out, 32768);
    if (n == 0 || n >= 32768)
        return 2;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return 3;
    std::string text = argc > 1 ? base::Narrow(argv[1]) : std::string();
    LocalFree(argv);
    std::wstring tmp = std::wstring(out) + L".part";
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 4;
    DWORD written = 0;
    BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
    if (!ok || !MoveFileExW(tmp.c_str(), out, MOVEFILE_REPLACE_EXISTING))
        return 5;
    return argc > 1 ? 0 : 1;
}
