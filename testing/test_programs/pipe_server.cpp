// Serves a pipe as the launcher serves the full-access password, from a process of its own (the
// elevated run must refuse a server that is not its parent).
//   pipe_server <pipe name> <text>   one instance; writes the text to the first client and closes
// Ends by itself after a minute without a client.

#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3)
        return 2;
    HANDLE pipe = CreateNamedPipeW(argv[1], PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return 3;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ConnectNamedPipe(pipe, &ov)) {
        DWORD code = GetLastError();
        if (code == ERROR_IO_PENDING && WaitForSingleObject(ov.hEvent, 60000) != WAIT_OBJECT_0)
            return 4;
        if (code != ERROR_IO_PENDING && code != ERROR_PIPE_CONNECTED)
            return 5;
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, nullptr, 0, nullptr, nullptr);
    std::string text(n > 0 ? n - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, text.data(), n, nullptr, nullptr);
    OVERLAPPED wov{};
    wov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD written = 0;
    if (!WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), nullptr, &wov) &&
        GetLastError() == ERROR_IO_PENDING)
        WaitForSingleObject(wov.hEvent, 10000);
    GetOverlappedResult(pipe, &wov, &written, FALSE);
    CloseHandle(pipe);
    return 0;
}
