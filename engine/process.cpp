#include "engine/process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "base/deadline.h"
#include "base/handles.h"
#include "base/utf.h"
#include "base/win_error.h"
#include "engine/paths.h"
#include "engine/win_util.h"

namespace engine {
namespace {

bool needsQuotes(const std::wstring& arg) {
    return arg.empty() || arg.find_first_of(L" \t\n\v\"") != std::wstring::npos;
}

// One argument by the rules of CommandLineToArgvW and the C runtime: backslashes are literal
// unless they precede a quote, so those before a quote (and before the closing quote) double.
void appendQuoted(std::wstring& out, const std::wstring& arg) {
    if (!needsQuotes(arg)) {
        out += arg;
        return;
    }
    out += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
}

std::string systemDir() {
    wchar_t buf[MAX_PATH + 1];
    UINT n = GetSystemDirectoryW(buf, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH)
        return "C:\\Windows\\System32";
    return base::Narrow(std::wstring_view(buf, n));
}

std::string fullPath(const std::string& path) {
    auto wpath = base::TryWiden(path);
    if (!wpath)
        return path;
    DWORD n = GetFullPathNameW(wpath->c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return path;
    std::wstring buf(n, L'\0');
    n = GetFullPathNameW(wpath->c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0 || n >= buf.size())
        return path;
    buf.resize(n);
    return base::Narrow(buf);
}

// Everything CreateProcessW needs for one child, in UTF-16.
struct Launch {
    std::wstring application;  // full path: CreateProcessW never searches for it
    std::wstring commandLine;
    std::wstring workDir;  // empty: the launcher's current folder
};

base::Result<Launch> prepare(const std::string& exe, const Args& args) {
    Launch l;
    std::string program = fullPath(ResolveProgram(exe));
    auto wprogram = base::TryWiden(program);
    if (!wprogram)
        return base::Result<Launch>::Fail(base::Error::Msg("invalid program name: " + exe));
    std::vector<std::wstring> wargs;
    for (const auto& a : args) {
        auto w = base::TryWiden(a);
        if (!w)
            return base::Result<Launch>::Fail(base::Error::Msg("invalid argument for " + exe));
        wargs.push_back(std::move(*w));
    }
    l.application = *wprogram;
    l.commandLine = BuildCommandLine(*wprogram, wargs);
    // The folder part of the program as the caller gave it: "." for a bare name, which is the
    // current folder (the resolved system copy does not move the child to the system folder).
    std::string dir = platform::DirName(exe);
    if (dir != ".")
        l.workDir = base::Widen(fullPath(dir));
    return base::Result<Launch>::Ok(std::move(l));
}

bool hasServerArg(const Args& args) {
    for (const auto& a : args)
        if (a == "--server" || a == "--cm")
            return true;
    return false;
}

// A unique name for the capture pipe of one child.
std::wstring pipeName() {
    static std::atomic<unsigned> counter{0};
    return L"\\\\.\\pipe\\tavikdesk-capture-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter) + L"-" + std::to_wstring(GetTickCount64());
}

// Inheritable handles exist only while this lock is held, so a child started by another thread
// at the same moment cannot pick up our pipe (and keep its reads blocked) even if the handle
// list below is not honoured.
std::mutex gInheritLock;

}  // namespace

base::Result<CapturePipe> makeCapturePipe() {
    CapturePipe p;
    std::wstring name = pipeName();
    p.read.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                  0, 64 * 1024, 0, nullptr));
    if (!p.read)
        return base::Result<CapturePipe>::Fail(base::LastError("create output pipe"));
    // Not inheritable: made outside the inheritance lock, it would otherwise reach a child that
    // another thread starts meanwhile. createCaptured turns inheritance on under the lock.
    p.write.reset(CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!p.write)
        return base::Result<CapturePipe>::Fail(base::LastError("open output pipe"));
    return base::Result<CapturePipe>::Ok(std::move(p));
}

namespace {

// Owns the attribute list that limits inheritance to the given handles.
class HandleList {
public:
    explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buf_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
            return;
        initialized_ = true;
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr))
            list_ = list;
    }
    ~HandleList() {
        if (initialized_)
            DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data()));
    }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<char> buf_;
    bool initialized_ = false;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

struct Child {
    base::UniqueHandle process;
    DWORD pid = 0;
};

void setHidden(STARTUPINFOW& si, DWORD& flags) {
    si.dwFlags |= STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    flags |= CREATE_NO_WINDOW;
}

// Starts the child without inheriting anything.
base::Result<Child> createPlain(Launch& l, bool hidden) {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    if (hidden)
        setHidden(si, flags);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(l.application.c_str(), l.commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        l.workDir.empty() ? nullptr : l.workDir.c_str(), &si, &pi))
        return base::Result<Child>::Fail(base::LastError("start " + base::Narrow(l.application)));
    CloseHandle(pi.hThread);
    Child c;
    c.process.reset(pi.hProcess);
    c.pid = pi.dwProcessId;
    return base::Result<Child>::Ok(std::move(c));
}

// Starts the child hidden with stdin on NUL and stdout+stderr on `out`; only those two handles
// are inherited.
base::Result<Child> createCaptured(Launch& l, HANDLE out) {
    std::lock_guard<std::mutex> lock(gInheritLock);
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    base::UniqueFile nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                                     nullptr));
    if (!nul)
        return base::Result<Child>::Fail(base::LastError("open NUL"));
    SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul.get();
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = out;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    setHidden(si.StartupInfo, flags);
    HandleList list({nul.get(), out});
    if (list.get()) {
        si.lpAttributeList = list.get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    } else {
        si.StartupInfo.cb = sizeof(STARTUPINFOW);
    }
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(l.application.c_str(), l.commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                             l.workDir.empty() ? nullptr : l.workDir.c_str(), &si.StartupInfo, &pi);
    auto startError = ok ? base::Error() : base::LastError("start " + base::Narrow(l.application));
    SetHandleInformation(out, HANDLE_FLAG_INHERIT, 0);
    if (!ok)
        return base::Result<Child>::Fail(startError);
    CloseHandle(pi.hThread);
    Child c;
    c.process.reset(pi.hProcess);
    c.pid = pi.dwProcessId;
    return base::Result<Child>::Ok(std::move(c));
}

// Reads the pipe into `out` (up to `cap` bytes; the rest is read and dropped, so the child never
// blocks on a full pipe) until the pipe ends or the deadline (0: none) passes. Returns false on
// time-out. A grandchild that inherited the pipe can hold it open after the child has ended:
// once the child is gone, reading stops when the pipe stays idle for a moment.
bool pump(HANDLE pipe, HANDLE event, HANDLE process, std::string& out, size_t cap, ULONGLONG deadline) {
    constexpr DWORD kIdleAfterExit = 200;
    constexpr std::chrono::milliseconds kDrainAfterExit{2000};
    std::vector<char> buf(64 * 1024);
    bool exited = false;
    auto drainEnd = base::Deadline::atTick(0);
    auto cancel = [&](OVERLAPPED& ov) {
        DWORD ignored = 0;
        CancelIoEx(pipe, &ov);
        GetOverlappedResult(pipe, &ov, &ignored, TRUE);
    };
    for (;;) {
        OVERLAPPED ov{};
        ov.hEvent = event;
        ResetEvent(event);
        DWORD got = 0;
        if (!ReadFile(pipe, buf.data(), static_cast<DWORD>(buf.size()), &got, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING)
                return true;  // ERROR_BROKEN_PIPE: every writer has closed it
            for (;;) {
                const ULONGLONG now = GetTickCount64();
                if (deadline && base::Deadline::atTick(deadline).expired(now)) {
                    cancel(ov);
                    return false;
                }
                DWORD wait = deadline ? base::Deadline::atTick(deadline).remainingMs(now) : INFINITE;
                if (exited && wait > kIdleAfterExit)
                    wait = kIdleAfterExit;
                HANDLE waits[2] = {event, process};
                DWORD r = WaitForMultipleObjects(exited ? 1 : 2, waits, FALSE, wait);
                if (r == WAIT_OBJECT_0)
                    break;
                if (r == WAIT_OBJECT_0 + 1) {
                    exited = true;
                    drainEnd = base::Deadline::after(kDrainAfterExit);
                    continue;
                }
                if (r == WAIT_TIMEOUT && !exited)
                    continue;  // the deadline check above ends it
                cancel(ov);
                return true;  // idle after the child ended (or the wait failed)
            }
            if (!GetOverlappedResult(pipe, &ov, &got, FALSE))
                return true;
        }
        if (got > 0 && out.size() < cap)
            out.append(buf.data(), std::min<size_t>(got, cap - out.size()));
        // A grandchild that keeps writing must not keep us here either.
        if (exited && drainEnd.expired())
            return true;
    }
}

}  // namespace

std::wstring BuildCommandLine(const std::wstring& program, const std::vector<std::wstring>& args) {
    // The program element is parsed without backslash escapes: quotes around it are enough
    // (a file name cannot hold a quote).
    std::wstring line;
    if (program.empty() || program.find_first_of(L" \t") != std::wstring::npos)
        line = L"\"" + program + L"\"";
    else
        line = program;
    for (const auto& a : args) {
        line += L' ';
        appendQuoted(line, a);
    }
    return line;
}

std::string ResolveProgram(const std::string& exe) {
    std::string name = base::AsciiLower(exe);
    if (name == "powershell" || name == "powershell.exe")
        return systemDir() + "\\WindowsPowerShell\\v1.0\\powershell.exe";
    if (name == "sc" || name == "sc.exe")
        return systemDir() + "\\sc.exe";
    if (name == "cmd" || name == "cmd.exe")
        return systemDir() + "\\cmd.exe";
    return exe;
}

base::Error startProcess(const std::string& exe, const Args& args, bool recordPID) {
    auto launch = prepare(exe, args);
    if (!launch.ok())
        return launch.error;
    auto child = createPlain(launch.value, !hasServerArg(args));
    if (!child.ok())
        return child.error;
    if (recordPID)
        writeServerPID(child.value.pid);
    return base::Error();
}

base::Error startHidden(const std::string& exe, const Args& args) { return startProcess(exe, args, true); }

struct CaptureInFlight::State {
    std::string exe;
    RunLimits limits;
    ULONGLONG deadline = 0;  // 0: none
    CapturePipe pipe;
    base::UniqueHandle event;
    Child child;
    bool collected = false;
    RunOutput result;
    // The read takeOutput() leaves pending between calls.
    OVERLAPPED read{};
    bool reading = false;
    bool pipeEnded = false;
    std::vector<char> buffer;

    void keep(DWORD got) {
        if (got > 0 && result.output.size() < limits.maxOutput)
            result.output.append(buffer.data(), std::min<size_t>(got, limits.maxOutput - result.output.size()));
    }
    void endPipe() {
        reading = false;
        pipeEnded = true;
        ResetEvent(event.get());  // never signalled again: a waiter sleeps until the child ends
    }
};

namespace {

base::Error startCapture(CaptureInFlight::State& s, const Args& args) {
    auto launch = prepare(s.exe, args);
    if (!launch.ok())
        return launch.error;
    auto pipe = makeCapturePipe();
    if (!pipe.ok())
        return pipe.error;
    s.pipe = std::move(pipe.value);
    s.event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!s.event)
        return base::LastError("create event");
    auto child = createCaptured(launch.value, s.pipe.write.get());
    if (!child.ok())
        return child.error;
    s.child = std::move(child.value);
    // Our copy of the write end must go, or the pipe never reports its end.
    s.pipe.write.reset();
    s.deadline = s.limits.timeout.count() > 0 ? base::Deadline::after(s.limits.timeout).tick() : 0;
    return base::Error();
}

}  // namespace

CaptureInFlight::CaptureInFlight(const std::string& exe, const Args& args, const RunLimits& limits)
    : state_(std::make_unique<State>()) {
    state_->exe = exe;
    state_->limits = limits;
    if (base::Error e = startCapture(*state_, args)) {
        // finish() hands the failure back.
        state_->result.error = std::move(e);
        state_->collected = true;
    }
}

CaptureInFlight::~CaptureInFlight() {
    if (state_)
        (void)finish();
}

HANDLE CaptureInFlight::process() const { return state_->child.process.get(); }
unsigned long long CaptureInFlight::deadline() const { return state_->deadline; }
HANDLE CaptureInFlight::outputReady() const { return state_->pipe.read ? state_->event.get() : nullptr; }

void CaptureInFlight::takeOutput() {
    State& s = *state_;
    if (s.collected || s.pipeEnded || !s.pipe.read)
        return;
    if (s.buffer.empty())
        s.buffer.resize(64 * 1024);
    HANDLE pipe = s.pipe.read.get();
    // A few reads at most per call: a child that floods its output must not hold the caller.
    for (int i = 0; i < 16; ++i) {
        if (s.reading) {
            DWORD got = 0;
            if (!GetOverlappedResult(pipe, &s.read, &got, FALSE)) {
                if (GetLastError() != ERROR_IO_INCOMPLETE)
                    s.endPipe();  // ERROR_BROKEN_PIPE: every writer has closed it
                return;
            }
            s.reading = false;
            s.keep(got);
        }
        s.read = OVERLAPPED{};
        s.read.hEvent = s.event.get();
        ResetEvent(s.event.get());
        if (!ReadFile(pipe, s.buffer.data(), static_cast<DWORD>(s.buffer.size()), nullptr, &s.read) &&
            GetLastError() != ERROR_IO_PENDING) {
            s.endPipe();
            return;
        }
        s.reading = true;
    }
}

const RunOutput& CaptureInFlight::finish() {
    State& s = *state_;
    if (s.collected)
        return s.result;
    s.collected = true;
    RunOutput& r = s.result;
    const ULONGLONG deadline = s.deadline;
    HANDLE process = s.child.process.get();
    if (s.reading) {
        // The read takeOutput() left: what it got so far is kept, pump() goes on from there.
        DWORD got = 0;
        CancelIoEx(s.pipe.read.get(), &s.read);
        if (GetOverlappedResult(s.pipe.read.get(), &s.read, &got, TRUE))
            s.keep(got);
        else if (GetLastError() != ERROR_OPERATION_ABORTED)
            s.pipeEnded = true;
        s.reading = false;
    }
    bool finished =
        s.pipeEnded || pump(s.pipe.read.get(), s.event.get(), process, r.output, s.limits.maxOutput, deadline);
    if (finished && WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
        // The pipe ended (the child closed its output) but the child still runs.
        const DWORD left = deadline ? base::Deadline::atTick(deadline).remainingMs() : INFINITE;
        finished = WaitForSingleObject(process, left) == WAIT_OBJECT_0;
    }
    if (!finished) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 5000);
        r.error = base::Error::Msg(s.exe + ": ended after " + std::to_string(s.limits.timeout.count() / 1000) +
                                   " s without finishing");
        return r;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) {
        r.error = base::LastError(s.exe + ": exit code");
        return r;
    }
    if (code != 0)
        r.error = base::Error::Msg(s.exe + ": exit status " + std::to_string(code));
    return r;
}

RunOutput runCaptureWith(const std::string& exe, const Args& args, const RunLimits& limits) {
    return CaptureInFlight(exe, args, limits).finish();
}

RunOutput runCapture(const std::string& exe, const Args& args) { return runCaptureWith(exe, args, RunLimits{}); }
RunOutput runHidden(const std::string& exe, const Args& args) { return runCapture(exe, args); }

}  // namespace engine
