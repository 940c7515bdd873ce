// A child that never ends. "hanger" prints a line and sleeps for good; "hanger --spawn" starts
// a sleeping copy of itself that inherits its stdout (a grandchild holding the capture pipe),
// prints "grandchild <pid>" and exits at once.

#include <windows.h>

#include <string>

namespace {

void say(const std::string& s) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), static_cast<DWORD>(s.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 1 && std::wstring(argv[1]) == L"--spawn") {
        wchar_t self[MAX_PATH + 1];
        GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
        std::wstring cmd = L"\"" + std::wstring(self) + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(self, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
            return 2;
        say("grandchild " + std::to_string(pi.dwProcessId) + "\n");
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return 0;
    }
    say("hanging " + std::to_string(GetCurrentProcessId()) + "\n");
    Sleep(INFINITE);
    return 0;
}
