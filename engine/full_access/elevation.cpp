// Threading: RunElevated runs on the caller's thread (a task of the window's, never the UI
// thread) and blocks it; every wait in it has a limit except the consent prompt, which belongs to
// the person in front of it and to Windows. It owns the COM initialisation of that thread for the
// length of the call.

#include "engine/full_access/elevation.h"

#include <objbase.h>

#include "base/deadline.h"
#include "base/handles.h"
#include "base/utf.h"
#include "base/win_error.h"
#include "engine/paths.h"
#include "engine/full_access/secure_dirs.h"

namespace engine {
namespace {

constexpr char kReasonStart[] = "اجرای TavikDesk با دسترسی مدیر";
constexpr char kReasonPipe[] = "کانال رمز دسترسی کامل";
constexpr char kReasonRun[] = "دسترسی کامل انجام نشد";
constexpr char kReasonTimedOut[] = "دسترسی کامل در زمان مقرر تمام نشد";
constexpr char kReasonPasswordLong[] = "رمز برای دسترسی کامل بیش از حد بلند است";

// The password is a few bytes; the pipe's buffer takes it at once unless the reader is stuck.
constexpr std::chrono::milliseconds kPasswordWriteLimit{5000};
constexpr DWORD kPipeBuffer = 4096;

ElevationResult failed(DWORD code, const char* context, const char* step) {
    return ElevationResult{ElevationOutcome::Failed, code, base::ErrorFromCode(code, context).message(), step};
}

// COM for ShellExecuteEx on this thread; left as it was when the thread had it in another mode.
class ComScope {
public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_))
            CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT hr_;
};

// An overlapped operation on the pipe that may still be under way must be cancelled, and the
// cancellation waited for, before its OVERLAPPED goes out of scope.
void settle(HANDLE pipe, OVERLAPPED* ov) {
    DWORD n = 0;
    if (!GetOverlappedResult(pipe, ov, &n, FALSE) && GetLastError() == ERROR_IO_INCOMPLETE) {
        CancelIoEx(pipe, ov);
        (void)GetOverlappedResult(pipe, ov, &n, TRUE);
    }
}

enum class Connect { Client, ProcessEnded, TimedOut, Failed };

// Waits until the started process itself is connected. Another client (a program that got to the
// pipe first) is disconnected before it can read anything, and the pipe listens again.
Connect awaitClient(HANDLE pipe, HANDLE event, HANDLE process, DWORD pid, base::Deadline deadline) {
    for (;; DisconnectNamedPipe(pipe)) {
        OVERLAPPED ov{};
        ov.hEvent = event;
        ResetEvent(event);
        bool connected = ConnectNamedPipe(pipe, &ov) != FALSE;
        DWORD code = GetLastError();
        if (!connected && code == ERROR_PIPE_CONNECTED) {
            connected = true;
        } else if (!connected && code == ERROR_IO_PENDING) {
            HANDLE waits[] = {event, process};
            DWORD w = WaitForMultipleObjects(2, waits, FALSE, deadline.remainingMs());
            if (w != WAIT_OBJECT_0) {
                settle(pipe, &ov);
                if (w == WAIT_OBJECT_0 + 1)
                    return Connect::ProcessEnded;
                return w == WAIT_TIMEOUT ? Connect::TimedOut : Connect::Failed;
            }
            DWORD n = 0;
            connected = GetOverlappedResult(pipe, &ov, &n, FALSE) != FALSE;
        } else if (!connected && code != ERROR_NO_DATA) {
            return Connect::Failed;
        }
        // A client that came and went (ERROR_NO_DATA) or one that is not the started process.
        ULONG client = 0;
        if (connected && GetNamedPipeClientProcessId(pipe, &client) && client == pid)
            return Connect::Client;
        if (deadline.expired())
            return Connect::TimedOut;
    }
}

bool writePassword(HANDLE pipe, HANDLE event, const std::string& password) {
    if (password.empty())
        return true;
    OVERLAPPED ov{};
    ov.hEvent = event;
    ResetEvent(event);
    if (!WriteFile(pipe, password.data(), static_cast<DWORD>(password.size()), nullptr, &ov) &&
        GetLastError() != ERROR_IO_PENDING)
        return false;
    if (WaitForSingleObject(event, static_cast<DWORD>(kPasswordWriteLimit.count())) != WAIT_OBJECT_0) {
        settle(pipe, &ov);
        return false;
    }
    DWORD written = 0;
    return GetOverlappedResult(pipe, &ov, &written, FALSE) && written == password.size();
}

}  // namespace

std::wstring ElevatedParameters(FullAccessVerb verb) {
    return base::Widen(std::string(kFullAccessSwitch) + " " + std::string(FullAccessVerbName(verb)));
}

ElevationResult RunElevated(const ElevationRequest& request) {
    // The elevated run reads no more than this; a longer password would be locked in cut short.
    if (request.password.size() > kFullAccessPasswordMax)
        return ElevationResult{ElevationOutcome::Failed, ERROR_INVALID_PARAMETER, kReasonPasswordLong, "check"};
    const std::string program = request.program.empty() ? platform::ExePath() : request.program;
    if (program.empty())
        return failed(ERROR_FILE_NOT_FOUND, kReasonStart, "start");

    ComScope com;
    // Only SYSTEM and Administrators may open it, so no other user can take its one instance.
    auto pipeSd = securityDescriptorFromSddl(passwordPipeSddl());
    if (!pipeSd.ok())
        return failed(pipeSd.error.code(), kReasonPipe, "pipe");
    SECURITY_ATTRIBUTES pipeSa{sizeof pipeSa, pipeSd.value.get(), FALSE};
    // Served before the start, so that no other program can own the name by the time the elevated
    // run looks for it: the first instance is ours or the call fails, and one instance is all.
    base::UniqueFile pipe(CreateNamedPipeW(base::Widen(FullAccessPipeName(GetCurrentProcessId())).c_str(),
                                           PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                           1, kPipeBuffer, kPipeBuffer, 0, &pipeSa));
    if (!pipe)
        return failed(GetLastError(), kReasonPipe, "pipe");
    base::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event)
        return failed(GetLastError(), kReasonPipe, "pipe");

    const std::wstring file = base::Widen(program);
    const std::wstring parameters = ElevatedParameters(request.verb);
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof sei;
    // NOASYNC: the call may return before the start is done otherwise, and this thread (a short
    // task) would not be there to finish it.
    sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    // Owned by the window, the consent prompt comes to the front instead of waiting behind a
    // flashing taskbar button.
    sei.hwnd = request.owner;
    sei.lpVerb = L"runas";
    sei.lpFile = file.c_str();
    sei.lpParameters = parameters.c_str();
    sei.nShow = SW_HIDE;
    const BOOL started = request.shellExecute ? request.shellExecute(&sei) : ShellExecuteExW(&sei);
    const DWORD startError = GetLastError();
    base::UniqueHandle process(sei.hProcess);
    if (!started) {
        if (startError == ERROR_CANCELLED)
            return ElevationResult{ElevationOutcome::Declined, ERROR_CANCELLED, "", "start"};
        return failed(startError ? startError : ERROR_GEN_FAILURE, kReasonStart, "start");
    }
    if (!process)
        return failed(ERROR_INVALID_HANDLE, kReasonStart, "start");
    const DWORD pid = GetProcessId(process.get());
    // Both bounds count from the start.
    const auto connectDeadline = base::Deadline::after(request.connectLimit);
    const auto runDeadline = base::Deadline::after(request.runLimit);

    const std::string secret =
        request.passwordMark.empty() ? request.password : request.password + "\n" + request.passwordMark;
    if (awaitClient(pipe.get(), event.get(), process.get(), pid, connectDeadline) == Connect::Client)
        (void)writePassword(pipe.get(), event.get(), secret);  // a run without it fails by itself
    // Closing our end is the end of the password for the reader; a run that never connected finds
    // no pipe from now on.
    pipe.reset();

    DWORD w = WaitForSingleObject(process.get(), runDeadline.remainingMs());
    if (w == WAIT_TIMEOUT)
        return ElevationResult{ElevationOutcome::TimedOut, WAIT_TIMEOUT, kReasonTimedOut, "wait"};
    if (w != WAIT_OBJECT_0)
        return failed(GetLastError(), kReasonRun, "run");
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code))
        return failed(GetLastError(), kReasonRun, "run");
    if (code == kFullAccessDone)
        return ElevationResult{ElevationOutcome::Done, 0, "", ""};
    return failed(code, kReasonRun, "run");
}

}  // namespace engine
