// The support password of the elevated run, from the launcher that started it. Not from the
// command line (any process of the user can read it) nor from a file (one the user can change
// between its check and its use): from a pipe that only the parent process may serve.

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <vector>

#include "base/deadline.h"
#include "base/handles.h"
#include "base/utf.h"
#include "base/win_error.h"
#include "engine/full_access/elevated.h"
#include "engine/password.h"

namespace engine {
namespace {

static_assert(kFullAccessPasswordMax >= kMaxPasswordLength, "the pipe must carry every password the rule allows");

uint64_t creationTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return (uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// A process id outlives its process: the parent must be running and older than this process, or
// the id names some later process that took it over.
bool isOurLiveParent(DWORD pid) {
    base::UniqueHandle parent(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
    if (!parent || WaitForSingleObject(parent.get(), 0) != WAIT_TIMEOUT)
        return false;
    uint64_t parentStart = creationTime(parent.get());
    uint64_t ourStart = creationTime(GetCurrentProcess());
    return parentStart != 0 && ourStart != 0 && parentStart <= ourStart;
}

base::Error invalidPassword(const char* why) {
    return base::Error::WithCode(ERROR_INVALID_PASSWORD, std::string("the password from the launcher: ") + why);
}

}  // namespace

DWORD parentProcessId() {
    using QueryFn = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto query = ntdll ? reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
                             GetProcAddress(ntdll, "NtQueryInformationProcess")))
                       : nullptr;
    PROCESS_BASIC_INFORMATION info{};
    if (!query || query(GetCurrentProcess(), ProcessBasicInformation, &info, sizeof info, nullptr) != 0)
        return 0;
    return static_cast<DWORD>(info.InheritedFromUniqueProcessId);
}

base::Result<std::string> validFullAccessPassword(std::string_view bytes) {
    using R = base::Result<std::string>;
    // Trimmed as the password file is; then the one rule every engine's password follows.
    std::string password = base::TrimSpace(bytes);
    if (const char* breach = passwordRuleBreach(password))
        return R::Fail(invalidPassword(breach));
    return R::Ok(std::move(password));
}

base::Result<LauncherSecret> parseLauncherSecret(std::string_view bytes) {
    using R = base::Result<LauncherSecret>;
    LauncherSecret secret;
    const size_t end = bytes.find('\n');
    if (end != std::string_view::npos) {
        std::string_view mark = bytes.substr(end + 1);
        if (!isPasswordMark(mark))
            return R::Fail(invalidPassword("followed by what is no change mark"));
        secret.passwordMark = std::string(mark);
        bytes = bytes.substr(0, end);
    }
    auto password = validFullAccessPassword(bytes);
    if (!password.ok())
        return R::Fail(password.error);
    secret.password = std::move(password.value);
    return R::Ok(std::move(secret));
}

base::Result<LauncherSecret> readPasswordFromPipe(const std::string& pipeName, DWORD serverPid, DWORD connectWaitMs,
                                                  DWORD readWaitMs) {
    using R = base::Result<LauncherSecret>;
    auto wname = base::TryWiden(pipeName);
    if (!wname)
        return R::Fail(base::Error::WithCode(ERROR_INVALID_NAME, "invalid pipe name"));
    const auto connectDeadline = base::Deadline::after(std::chrono::milliseconds(connectWaitMs));
    base::UniqueFile pipe;
    for (;;) {
        // Identification level only: the server may learn who connected, but cannot act as this
        // elevated process (the default, impersonation, would hand it an administrator's token).
        pipe.reset(CreateFileW(wname->c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION | FILE_FLAG_OVERLAPPED, nullptr));
        if (pipe)
            break;
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND)
            return R::Fail(base::Error::WithCode(ERROR_PIPE_NOT_CONNECTED,
                                                 "the launcher serves no password pipe " + pipeName));
        if (code != ERROR_PIPE_BUSY)
            return R::Fail(base::ErrorFromCode(code, "open " + pipeName));
        DWORD left = connectDeadline.remainingMs();
        if (left == 0)
            return R::Fail(base::ErrorFromCode(ERROR_PIPE_BUSY, "open " + pipeName));
        WaitNamedPipeW(wname->c_str(), left);
    }
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(pipe.get(), &server))
        return R::Fail(base::LastError("server of " + pipeName));
    if (server != serverPid)
        return R::Fail(base::Error::WithCode(ERROR_ACCESS_DENIED, pipeName + " is served by process " +
                                                                      std::to_string(server) + ", not by " +
                                                                      std::to_string(serverPid)));

    base::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event)
        return R::Fail(base::LastError("event"));
    const auto readDeadline = base::Deadline::after(std::chrono::milliseconds(readWaitMs));
    // One byte more than may come, to tell a password at the limit from a longer one.
    constexpr size_t kMostThatComes = kFullAccessPasswordMax + 1 + kPasswordMarkLength;
    std::vector<char> buf(kMostThatComes + 1);
    size_t got = 0;
    for (;;) {
        OVERLAPPED ov{};
        ov.hEvent = event.get();
        ResetEvent(event.get());
        DWORD n = 0;
        BOOL ok = ReadFile(pipe.get(), buf.data() + got, static_cast<DWORD>(buf.size() - got), nullptr, &ov);
        DWORD code = ok ? 0 : GetLastError();
        if (code == ERROR_IO_PENDING) {
            if (WaitForSingleObject(event.get(), readDeadline.remainingMs()) != WAIT_OBJECT_0) {
                CancelIoEx(pipe.get(), &ov);
                GetOverlappedResult(pipe.get(), &ov, &n, TRUE);  // the buffer is ours again
                return R::Fail(base::Error::WithCode(ERROR_TIMEOUT, "the launcher sent no password in time"));
            }
            code = 0;
        }
        if (code == 0 || code == ERROR_MORE_DATA) {
            ok = GetOverlappedResult(pipe.get(), &ov, &n, FALSE);
            code = ok ? 0 : GetLastError();
        }
        if (code == ERROR_BROKEN_PIPE)
            break;  // the launcher closed its end: all has come
        if (code != 0 && code != ERROR_MORE_DATA)
            return R::Fail(base::ErrorFromCode(code, "read " + pipeName));
        got += n;
        if (got > kMostThatComes)
            return R::Fail(invalidPassword("longer than it may be"));
        if (readDeadline.expired())
            return R::Fail(base::Error::WithCode(ERROR_TIMEOUT, "the launcher did not end the password in time"));
    }
    return parseLauncherSecret(std::string_view(buf.data(), got));
}

base::Result<LauncherSecret> ReadLauncherPassword() {
    using R = base::Result<LauncherSecret>;
    const DWORD parent = parentProcessId();
    if (parent == 0 || !isOurLiveParent(parent))
        return R::Fail(base::Error::WithCode(ERROR_ACCESS_DENIED, "the launcher that asked is not running"));
    return readPasswordFromPipe(FullAccessPipeName(parent), parent, kPipeConnectWaitMs, kPipeReadWaitMs);
}

}  // namespace engine
