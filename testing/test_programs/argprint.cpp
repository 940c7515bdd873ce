// Prints what it was started with, one "key value" per line, values as hex of their UTF-8 bytes
// so that any argument reads back exactly: every argument as CommandLineToArgvW and as the C
// runtime parsed it, the STARTUPINFO window flags, the working folder and its process id.
// With TAVIK_ARGPRINT_OUT set, the report goes to that file (written whole, then renamed into
// place) instead of stdout. With TAVIK_ARGPRINT_HANDLE set to a handle value, it also says
// whether that handle is open in this process.

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* s) {
    int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

std::wstring env(const wchar_t* name) {
    wchar_t buf[4096];
    DWORD n = GetEnvironmentVariableW(name, buf, 4096);
    return n > 0 && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::string report = "argprint\n";
    int n = 0;
    wchar_t** parsed = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = 1; i < n; ++i)
        report += "arg " + hex(utf8(parsed[i])) + "\n";
    LocalFree(parsed);
    for (int i = 1; i < argc; ++i)
        report += "crt " + hex(utf8(argv[i])) + "\n";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    GetStartupInfoW(&si);
    report += "flags " + std::to_string(si.dwFlags) + "\n";
    report += "show " + std::to_string(si.wShowWindow) + "\n";
    wchar_t cwd[MAX_PATH + 1];
    DWORD len = GetCurrentDirectoryW(MAX_PATH + 1, cwd);
    report += "cwd " + hex(utf8(std::wstring(cwd, len).c_str())) + "\n";
    report += "pid " + std::to_string(GetCurrentProcessId()) + "\n";
    std::wstring handle = env(L"TAVIK_ARGPRINT_HANDLE");
    if (!handle.empty()) {
        HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(handle)));
        DWORD info = 0;
        report += std::string("handle ") + (GetHandleInformation(h, &info) ? "open" : "closed") + "\n";
    }
    std::wstring outPath = env(L"TAVIK_ARGPRINT_OUT");
    if (outPath.empty()) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
        return 0;
    }
    std::wstring tmp = outPath + L".tmp";
    HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 2;
    DWORD written = 0;
    WriteFile(f, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
    CloseHandle(f);
    return MoveFileExW(tmp.c_str(), outPath.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 3;
}
