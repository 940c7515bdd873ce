/*
 * Starts programs inside job objects, looks at running processes by PID, and ends them with
 * whatever they started. A start goes through the same steps in StartInJob and RunAndCapture:
 * create suspended, put into the job, resume, so that children cannot slip out before the job
 * holds their parent. Job finds its members by checking each entry of ListProcesses against the
 * job. The functions taking a PID open a handle for the one call and answer with an empty, zero or
 * false value when that fails. Nothing is cached between calls.
 */
#include "drive/processes.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <cwchar>
#include <thread>

#include "base/utf.h"
#include "engine/process.h"

namespace drive {

// Builds a run of NUL-ended "name=value" strings closed by one more NUL. Inherited entries are
// filtered first and `vars` appended afterwards, so a TAVIK_ variable given in `vars` stays even
// with dropTavikSwitches.
std::wstring EnvironmentBlock(const Env& vars, bool dropTavikSwitches) {
    std::wstring block;
    wchar_t* env = GetEnvironmentStringsW();
    for (wchar_t* p = env; *p; p += wcslen(p) + 1) {
        bool drop = dropTavikSwitches && _wcsnicmp(p, L"TAVIK_", 6) == 0;
        // The "=" is part of the comparison: replacing PATH compares the five characters "PATH="
        // and so leaves PATHEXT alone. Case is ignored, as Windows does for variable names.
        for (const auto& v : vars)
            drop = drop || _wcsnicmp(p, base::Widen(v.first + "=").c_str(), v.first.size() + 1) == 0;
        if (!drop)
            block += std::wstring(p) + L'\0';
    }
    FreeEnvironmentStringsW(env);
    for (const auto& v : vars)
        block += base::Widen(v.first + "=" + v.second) + L'\0';
    block += L'\0';
    return block;
}

std::wstring CommandLine(const std::string& exe, const std::vector<std::string>& args) {
    std::vector<std::wstring> wide;
    for (const auto& a : args)
        wide.push_back(base::Widen(a));
    return engine::BuildCommandLine(base::Widen(exe), wide);
}

std::string BinPath(const std::string& name) {
    // 32768 characters hold the longest path Windows allows; the returned length, which leaves out
    // the NUL, then trims the buffer.
    std::wstring self(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    self.resize(n);
    return base::Narrow(self.substr(0, self.find_last_of(L'\\'))) + "\\" + name;
}

// --- the job ---

Job::Job() : job_(CreateJobObjectW(nullptr, nullptr)) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // With this limit the members end when the last handle to the job closes, so they go even if
    // this process dies without running a destructor.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job_)
        SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

bool Job::holds(DWORD pid) const {
    // Wine answers IsProcessInJob only for a handle with PROCESS_QUERY_INFORMATION (the limited
    // right reads as "not in the job").
    base::UniqueHandle h(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
    BOOL in = FALSE;
    return h && job_ && IsProcessInJob(h.get(), job_.get(), &in) && in;
}

// Not JobObjectBasicProcessIdList: Wine counts every member but lists only the first.
std::vector<DWORD> Job::members() const {
    std::vector<DWORD> out;
    // This process is left out even when it is in the job, because endAll waits on each PID
    // returned here.
    for (const auto& p : ListProcesses())
        if (p.pid != GetCurrentProcessId() && holds(p.pid))
            out.push_back(p.pid);
    return out;
}

void Job::endAll() {
    if (!job_)
        return;
    // The PIDs are taken before the job is terminated, since ended processes drop out of the list.
    // TerminateJobObject does not wait for the ends, so each member is then waited for, up to five
    // seconds apiece.
    std::vector<DWORD> left = members();
    TerminateJobObject(job_.get(), 9);
    for (DWORD pid : left) {
        base::UniqueHandle h(OpenProcess(SYNCHRONIZE, FALSE, pid));
        if (h)
            WaitForSingleObject(h.get(), 5000);
    }
}

Started StartInJob(Job& job, const std::string& exe, const std::wstring& cmd, const std::wstring* env,
                   const std::string& cwd, DWORD flags, bool suspended) {
    Started s;
    // CreateProcessW may write into the command line it is given, hence a copy of `cmd` in a
    // buffer of its own.
    std::wstring wexe = base::Widen(exe), wcmd = cmd, wcwd = base::Widen(cwd);
    std::wstring block = env ? *env : std::wstring();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    flags |= CREATE_SUSPENDED | (env ? CREATE_UNICODE_ENVIRONMENT : 0);
    if (!CreateProcessW(wexe.c_str(), wcmd.data(), nullptr, nullptr, FALSE, flags, env ? block.data() : nullptr,
                        cwd.empty() ? nullptr : wcwd.c_str(), &si, &pi)) {
        s.error = GetLastError();
        return s;
    }
    s.process.reset(pi.hProcess);
    s.thread.reset(pi.hThread);
    s.pid = pi.dwProcessId;
    // A process that cannot join the job is ended while still suspended, having run nothing. Its
    // handles are dropped, so callers that test `process` see a failed start, with the reason in
    // `error`.
    if (!AssignProcessToJobObject(job.get(), pi.hProcess)) {
        s.error = GetLastError();
        TerminateProcess(pi.hProcess, 9);
        s.process.reset();
        s.thread.reset();
        return s;
    }
    // The thread handle outlives this call only for a suspended start; Launcher::end reads its
    // presence as "not resumed yet".
    if (!suspended) {
        ResumeThread(s.thread.get());
        s.thread.reset();
    }
    return s;
}

// --- the process list ---

std::vector<ProcessInfo> ListProcesses() {
    std::vector<ProcessInfo> out;
    // CreateToolhelp32Snapshot reports failure as INVALID_HANDLE_VALUE, not null, as CreateFileW
    // does; hence UniqueFile here.
    base::UniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap)
        return out;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL more = Process32FirstW(snap.get(), &pe); more; more = Process32NextW(snap.get(), &pe))
        out.push_back({pe.th32ProcessID, pe.th32ParentProcessID, base::Narrow(pe.szExeFile)});
    return out;
}

uint64_t CreationTime(DWORD pid) {
    base::UniqueHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!h || !GetProcessTimes(h.get(), &created, &exited, &kernel, &user))
        return 0;
    // Joins the halves into one count of 100 ns units: high 1 and low 2 give 4294967298.
    return (uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::string ImagePath(DWORD pid) {
    base::UniqueHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!h)
        return "";
    std::wstring buf(32768, L'\0');
    DWORD len = static_cast<DWORD>(buf.size());
    if (!QueryFullProcessImageNameW(h.get(), 0, buf.data(), &len))
        return "";
    buf.resize(len);
    return base::Narrow(buf);
}

std::string CommandLineOf(DWORD pid) {
    base::UniqueHandle h(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!h)
        return "";
    // Follows three steps in the other process: its PEB, the parameters block that points to, and
    // the command line's text. The pointers are addresses over there, so each step is copied with
    // ReadProcessMemory and never dereferenced here.
    PROCESS_BASIC_INFORMATION pbi{};
    if (NtQueryInformationProcess(h.get(), ProcessBasicInformation, &pbi, sizeof pbi, nullptr) != 0 ||
        !pbi.PebBaseAddress)
        return "";
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS params{};
    SIZE_T n = 0;
    if (!ReadProcessMemory(h.get(), pbi.PebBaseAddress, &peb, sizeof peb, &n) ||
        !ReadProcessMemory(h.get(), peb.ProcessParameters, &params, sizeof params, &n))
        return "";
    // Length counts bytes, not characters: 20 bytes make a string of 10 wchar_t.
    std::wstring cmd(params.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (cmd.empty() || !ReadProcessMemory(h.get(), params.CommandLine.Buffer, cmd.data(), params.CommandLine.Length, &n))
        return "";
    return base::Narrow(cmd);
}

bool IsAlive(DWORD pid) {
    base::UniqueHandle h(OpenProcess(SYNCHRONIZE, FALSE, pid));
    // A PID can still be opened after its process ended, while someone holds a handle to it. The
    // zero wait tells the two apart: an ended process is signalled, a running one times out.
    return h && WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

void EndProcess(DWORD pid) {
    base::UniqueHandle h(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (!h)
        return;
    TerminateProcess(h.get(), 9);
    // TerminateProcess returns before the process is gone, so this waits up to five seconds for
    // it.
    WaitForSingleObject(h.get(), 5000);
}

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
    std::wstring ws = base::Widen(s), wp = base::Widen(prefix);
    // Lengths are taken after widening, in UTF-16 units, and only the first wp.size() units of `s`
    // are compared.
    return ws.size() >= wp.size() &&
           CompareStringOrdinal(ws.c_str(), static_cast<int>(wp.size()), wp.c_str(), static_cast<int>(wp.size()),
                                TRUE) == CSTR_EQUAL;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    // With equal lengths, a prefix match covers the whole string.
    return base::Widen(a).size() == base::Widen(b).size() && StartsWithNoCase(a, b);
}

std::vector<DWORD> Named(const std::vector<DWORD>& pids, const std::string& exeName) {
    std::vector<DWORD> out;
    // Names come from a new snapshot, so PIDs that have ended since `pids` was collected drop out,
    // and the result follows the snapshot's order.
    for (const auto& p : ListProcesses())
        for (DWORD pid : pids)
            if (p.pid == pid && EqualsNoCase(p.exeName, exeName))
                out.push_back(pid);
    return out;
}

size_t ThreadCount(DWORD pid) {
    // A thread snapshot covers the whole system whatever PID is passed, so the loop counts only
    // entries owned by `pid`.
    base::UniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snap)
        return 0;
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    size_t n = 0;
    for (BOOL ok = Thread32First(snap.get(), &te); ok; ok = Thread32Next(snap.get(), &te))
        n += te.th32OwnerProcessID == pid;
    return n;
}

// --- programs run from here ---

Ran RunAndCapture(const std::string& exe, const std::vector<std::string>& args, DWORD timeoutMs, const Env& vars) {
    Ran r;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0))
        return r;
    base::UniqueHandle reader(readEnd), writer(writeEnd);
    // The child inherits handles here; only the write end is meant for it, so the read end is
    // taken out of inheritance.
    SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writer.get();
    si.hStdError = writer.get();
    PROCESS_INFORMATION pi{};
    std::wstring cmd = CommandLine(exe, args);
    std::wstring env = EnvironmentBlock(vars);
    Job job;
    if (!CreateProcessW(base::Widen(exe).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, env.data(), nullptr, &si,
                        &pi))
        return r;
    base::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    AssignProcessToJobObject(job.get(), process.get());
    ResumeThread(thread.get());
    r.started = true;
    r.pid = pi.dwProcessId;
    // The pipe reports its end only once every write handle is closed. Were this copy kept,
    // ReadFile below would wait for good and join() would never return.
    writer.reset();
    // Output is read while the program runs; otherwise a program writing more than the pipe holds
    // would block and run into the time-out.
    std::thread drain([&] {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(reader.get(), buf, sizeof buf, &n, nullptr) && n > 0)
            r.output.append(buf, n);
    });
    r.finished = WaitForSingleObject(process.get(), timeoutMs) == WAIT_OBJECT_0;
    if (!r.finished) {
        TerminateProcess(process.get(), 99);
        WaitForSingleObject(process.get(), 5000);
    }
    // What it left running (a launcher would make every later start a second instance) holds
    // the pipe open too.
    job.endAll();
    // After a time-out this normally reads 99, the code given to TerminateProcess above, so
    // `finished` is what tells a time-out from a program's own exit.
    GetExitCodeProcess(process.get(), &r.exitCode);
    // The thread appends to r.output, so it must be over before `r` is returned.
    drain.join();
    return r;
}

// job_ is declared before started_, so it already exists when StartInJob uses it here. On
// destruction the handles in started_ close first, then job_ ends the program.
Helper::Helper(const std::string& exe, const std::vector<std::string>& args)
    : started_(StartInJob(job_, exe, CommandLine(exe, args), nullptr, "", CREATE_NO_WINDOW)) {}

bool Helper::running() const {
    return started_.process && WaitForSingleObject(started_.process.get(), 0) == WAIT_TIMEOUT;
}

bool Helper::waitEnd(std::chrono::milliseconds limit) const {
    // A helper that never started counts as ended.
    return !started_.process ||
           WaitForSingleObject(started_.process.get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(step);
    }
    // One last check catches a condition that came true during the final sleep, and gives a zero
    // limit its single try.
    return cond();
}

}  // namespace drive
