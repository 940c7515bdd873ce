/*
 * Runs the launcher against throwaway profiles and reports how disk, processes and window differ
 * from what is expected. A case makes a Profile, starts a Launcher whose environment points into
 * it, and calls WaitSettled, which polls the window's texts and CheckState until both agree with
 * the archive read out of the launcher's resources. Checks answer with lists of problem sentences;
 * an empty list means agreement. Engines are recognised by an image path under the profile's app
 * folder, which keeps cases on different profiles apart. Launcher and Helper own the processes
 * they start and end them in their destructors.
 */
#include "tools/faults/harness.h"

#include <shlobj.h>
#include <tlhelp32.h>
#include <wincrypt.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <map>
#include <set>
#include <thread>

#include "base/utf.h"
#include "build_config.h"
#include "engine/password.h"
#include "engine/resource_ids.h"
#include "engine/process.h"
#include "engine/zip_reader.h"
#include "tools/faults/toml_check.h"

namespace faults {
namespace {

// Compared exactly, case included, in topLevelOf. If the launcher's class name changes and this
// does not, window() finds nothing and end() falls back to terminating the process.
constexpr wchar_t kMainWindowClass[] = L"TavikDeskMainWindow";
// The tray menu's second entry (exit); the menu's commands go to the main window.
constexpr WPARAM kTrayExitCommand = 101;

// The length test comes first because the comparison reads wp.size() characters from both strings.
// The comparison is ordinal, so the user's locale has no influence on how paths and names match.
bool startsWithNoCase(const std::string& s, const std::string& prefix) {
    std::wstring ws = base::Widen(s), wp = base::Widen(prefix);
    return ws.size() >= wp.size() &&
           CompareStringOrdinal(ws.c_str(), static_cast<int>(wp.size()), wp.c_str(), static_cast<int>(wp.size()),
                                TRUE) == CSTR_EQUAL;
}

// With equal lengths, a matching prefix is the whole string.
bool equalsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && startsWithNoCase(a, b);
}

// This process's environment without the profile's variables and without any TAVIK_ switch
// (a case sets the ones it wants), then `vars`.
std::wstring environmentBlock(const Env& vars) {
    // A block is a run of NAME=value strings, each ended by a null, with one more null after the
    // last.
    std::wstring block;
    wchar_t* env = GetEnvironmentStringsW();
    // Steps from one string to the next past its null; the empty string at the end of the block
    // stops the loop.
    for (wchar_t* p = env; *p; p += wcslen(p) + 1) {
        std::wstring entry = p;
        bool drop = _wcsnicmp(p, L"TAVIK_", 6) == 0;
        for (const wchar_t* name : {L"LOCALAPPDATA=", L"APPDATA=", L"USERPROFILE="})
            drop = drop || _wcsnicmp(p, name, wcslen(name)) == 0;
        // A variable given by the caller replaces the inherited one instead of standing beside it.
        // The equals sign is part of the comparison, so a variable named APP does not remove
        // APPDATA.
        for (const auto& v : vars)
            drop = drop || _wcsnicmp(p, base::Widen(v.first + "=").c_str(), v.first.size() + 1) == 0;
        if (!drop)
            block += entry + L'\0';
    }
    FreeEnvironmentStringsW(env);
    for (const auto& v : vars)
        block += base::Widen(v.first + "=" + v.second) + L'\0';
    // The extra null ends the block; without it CreateProcessW would read on past the buffer.
    block += L'\0';
    return block;
}

// Sends WM_GETTEXT itself because GetWindowText does not fetch the text of a control in another
// process. A window that gives no answer within 2 seconds yields an empty string, the same as a
// control without text.
std::string textOf(HWND h) {
    std::wstring buf(4096, L'\0');
    DWORD_PTR len = 0;
    if (!SendMessageTimeoutW(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()), SMTO_ABORTIFHUNG,
                             2000, &len))
        return "";
    buf.resize(wcsnlen(buf.c_str(), buf.size()));
    return base::Narrow(buf);
}

// Direct children in sibling order, first to last. ReadWindow picks controls by their position in
// this list, so the order is part of the result.
std::vector<HWND> childrenOf(HWND parent) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        out.push_back(c);
    return out;
}

// Returns the first top-level window in enumeration order that belongs to `pid` and has the class
// `cls`, or null. The callback captures nothing, so its input and its result travel through the
// Search struct behind the LPARAM.
HWND topLevelOf(DWORD pid, const wchar_t* cls, bool visibleOnly) {
    struct Search {
        DWORD pid;
        const wchar_t* cls;
        bool visibleOnly;
        HWND found;
    } s{pid, cls, visibleOnly, nullptr};
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            DWORD owner = 0;
            GetWindowThreadProcessId(h, &owner);
            wchar_t name[256] = {};
            GetClassNameW(h, name, 256);
            if (owner == s->pid && wcscmp(name, s->cls) == 0 && (!s->visibleOnly || IsWindowVisible(h))) {
                s->found = h;
                // Stops the enumeration. EnumWindows itself then returns FALSE too, which is why
                // its result is not looked at.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// Start time in 100-nanosecond units as one number that can be compared. 0 means the process is
// gone or may not be queried, and collectDescendants leaves such a process out.
uint64_t creationTime(DWORD pid) {
    base::UniqueHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!h || !GetProcessTimes(h.get(), &created, &exited, &kernel, &user))
        return 0;
    return (uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The processes `root` started and theirs. Process ids come back quickly under Wine: a process
// whose recorded parent id is `root` but that is older than `since` had another parent of that
// id (this program's own parent, for one), and is never taken.
void collectDescendants(const std::vector<ProcessInfo>& procs, DWORD root, uint64_t since, std::set<DWORD>& out) {
    // Goes depth first. `out` is also the record of what was visited, so parent ids that form a
    // ring cannot recurse for ever. This program itself is skipped, or a caller could end it along
    // with the family.
    for (const auto& p : procs) {
        if (p.parent != root || p.pid == root || p.pid == GetCurrentProcessId() || out.count(p.pid))
            continue;
        uint64_t created = creationTime(p.pid);
        if (created == 0 || created < since)
            continue;
        out.insert(p.pid);
        // The child's own start time becomes the new lower bound. With a root from time 100 and
        // its child from 150, a process from 120 that names the child as parent is refused: it ran
        // before that child existed.
        collectDescendants(procs, p.pid, since, out);
    }
}

// The names CheckState accepts in the profile's root besides its three folders. A file the
// launcher newly keeps there must be added, or each check reports it as left behind.
bool isLauncherFileName(const std::string& name) {
    return name == "app.stamp" || name == "support.id" || name == "support.pwd" || name == "password.stamp" ||
           name == "server.pid" || name == "theme.txt" || name == "icon.ico" || name == "last-error.txt";
}

// Lists files by their path relative to the starting folder, with backslashes: an empty `rel`
// gives "data", and the next level "data\app.so". That is the form of the names in Archive::files.
// Folders are not listed themselves, so an empty one adds nothing.
void walkFiles(const std::string& dir, const std::string& rel, std::vector<std::string>& out) {
    for (const auto& name : ListDir(dir)) {
        std::string path = dir + "\\" + name;
        std::string r = rel.empty() ? name : rel + "\\" + name;
        if (IsDirectory(path))
            walkFiles(path, r, out);
        else
            out.push_back(r);
    }
}

}  // namespace

// --- folders and files ---

std::string WorkDir() {
    wchar_t tmp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
    std::string dir = base::Narrow(std::wstring_view(tmp, n));
    // GetTempPathW ends its answer with a backslash, which has to go before the next part is
    // added.
    while (!dir.empty() && dir.back() == '\\')
        dir.pop_back();
    dir += "\\tavik-faults";
    // Fails when the folder is already there, which is the usual case after the first call, so the
    // result is ignored.
    CreateDirectoryW(base::Widen(dir).c_str(), nullptr);
    return dir;
}

// Creates missing parent folders as well, and accepts folders that already exist. The Profile is
// returned whether or not the folders could be made.
Profile MakeProfileAt(const std::string& home, const std::string& local, const std::string& roaming) {
    for (const auto& d : {home, local, roaming})
        SHCreateDirectoryExW(nullptr, base::Widen(d).c_str(), nullptr);
    return Profile{home, local, roaming};
}

// The process id separates runs going on at the same time, the atomic counter the profiles within
// one run. Windows reuses process ids, so a folder of the same name may remain from an earlier run
// and is cleared first.
Profile MakeProfile(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    std::string home = WorkDir() + "\\" + name + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(++counter);
    RemoveTree(home);
    return MakeProfileAt(home, home + "\\Local", home + "\\Roaming");
}

// Deletes a folder with its contents, or a single file. It is best effort: failures are not
// reported, and a file held open by another program stays, together with the folders above it. A
// missing path is no problem.
void RemoveTree(const std::string& path) {
    std::wstring wpath = base::Widen(path);
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((wpath + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = wpath + L"\\" + name;
            // DeleteFileW refuses a read-only file, so the attributes are reset before the delete.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(base::Narrow(child));
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(h, &fd));
        // The search handle keeps the folder in use, so it must be closed before RemoveDirectoryW.
        FindClose(h);
    }
    SetFileAttributesW(wpath.c_str(), FILE_ATTRIBUTE_NORMAL);
    // One of these two calls fits what `path` is and the other fails without effect.
    RemoveDirectoryW(wpath.c_str());
    DeleteFileW(wpath.c_str());
}

// Overwrites files already in the target and stops at the first one that cannot be copied, leaving
// those copied before it. A source folder that does not exist lists as empty, so it gives an empty
// target and no error.
base::Error CopyTree(const std::string& from, const std::string& to) {
    SHCreateDirectoryExW(nullptr, base::Widen(to).c_str(), nullptr);
    for (const auto& name : ListDir(from)) {
        std::string src = from + "\\" + name, dst = to + "\\" + name;
        if (IsDirectory(src)) {
            if (auto err = CopyTree(src, dst))
                return err;
        } else if (!CopyFileW(base::Widen(src).c_str(), base::Widen(dst).c_str(), FALSE)) {
            return base::Error::Msg("copy " + src + " failed: " + std::to_string(GetLastError()));
        }
    }
    return base::NoError();
}

// Sorted, so that reports and copies come in the same order on each run. A missing folder gives
// the same empty list as an empty one.
std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(base::Widen(dir + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::string name = base::Narrow(fd.cFileName);
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

// Shares reading, writing and deleting, so looking at a file does not stop the launcher or the
// engine from replacing it meanwhile. An empty file gives an empty string; nullopt means it could
// not be opened or read.
std::optional<std::string> ReadFileBytes(const std::string& path) {
    base::UniqueFile f(CreateFileW(base::Widen(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f)
        return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(f.get(), &size))
        return std::nullopt;
    std::string data(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    while (done < data.size()) {
        DWORD got = 0;
        // ReadFile takes a 32-bit count, so large files go in pieces of at most 16 MiB: 40 MiB is
        // read as 16, 16 and 8.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 24));
        if (!ReadFile(f.get(), data.data() + done, chunk, &got, nullptr))
            return std::nullopt;
        // The file became shorter after its size was taken. What was read is kept, and the resize
        // below cuts off the unused rest.
        if (got == 0)
            break;
        done += got;
    }
    data.resize(done);
    return data;
}

// Empties an existing file before writing and shares it with nobody until done. When false comes
// back after the file was opened, a shortened file may be left on disk.
bool WriteFileBytes(const std::string& path, const std::string& data) {
    base::UniqueFile f(CreateFileW(base::Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f)
        return false;
    size_t done = 0;
    while (done < data.size()) {
        DWORD written = 0;
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 24));
        if (!WriteFile(f.get(), data.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

// INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so a missing path would pass
// for a folder without the first test.
bool IsDirectory(const std::string& path) {
    DWORD a = GetFileAttributesW(base::Widen(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// True for folders as well as files.
bool Exists(const std::string& path) { return GetFileAttributesW(base::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// --- processes ---

std::vector<ProcessInfo> ListProcesses() {
    // The snapshot call reports failure with INVALID_HANDLE_VALUE, as CreateFileW does, hence the
    // file wrapper rather than UniqueHandle. An empty list therefore means that the snapshot
    // failed.
    std::vector<ProcessInfo> out;
    base::UniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap)
        return out;
    PROCESSENTRY32W pe{};
    // Process32FirstW fails unless the structure's size is filled in.
    pe.dwSize = sizeof pe;
    for (BOOL more = Process32FirstW(snap.get(), &pe); more; more = Process32NextW(snap.get(), &pe))
        out.push_back({pe.th32ProcessID, pe.th32ParentProcessID, base::Narrow(pe.szExeFile)});
    return out;
}

// Empty when the process has ended or cannot be queried. The buffer holds the longest path Windows
// allows, so a deep profile folder does not cut it short.
std::string ImagePath(DWORD pid) {
    base::UniqueHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!h)
        return "";
    std::wstring buf(32768, L'\0');
    // Goes in as the buffer's capacity and comes back as the path's length without the null.
    DWORD len = static_cast<DWORD>(buf.size());
    if (!QueryFullProcessImageNameW(h.get(), 0, buf.data(), &len))
        return "";
    buf.resize(len);
    return base::Narrow(buf);
}

// Windows has no plain call for another process's command line, so this follows pointers through
// its memory: the PEB, the process parameters, then the text. The structures have this program's
// own layout, so the target must have the same bitness. A process that ends on the way gives an
// empty string.
std::string CommandLineOf(DWORD pid) {
    base::UniqueHandle h(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!h)
        return "";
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
    // Length counts bytes, not characters: 20 bytes are 10 characters. Buffer is an address in the
    // other process and has to be read with ReadProcessMemory.
    std::wstring cmd(params.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (cmd.empty() || !ReadProcessMemory(h.get(), params.CommandLine.Buffer, cmd.data(), params.CommandLine.Length, &n))
        return "";
    return base::Narrow(cmd);
}

// Opening the process is not proof enough, since its object outlives it while someone holds a
// handle. The wait with a zero limit tells a running process from an ended one without blocking.
bool IsAlive(DWORD pid) {
    base::UniqueHandle h(OpenProcess(SYNCHRONIZE, FALSE, pid));
    return h && WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

// TerminateProcess returns before the process is gone. The wait of up to 5 seconds lets its files
// be released before a caller deletes or compares them.
void EndProcess(DWORD pid) {
    base::UniqueHandle h(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (!h)
        return;
    TerminateProcess(h.get(), 9);
    WaitForSingleObject(h.get(), 5000);
}

// The launcher's file is called TavikDesk.exe too, so the image path is what tells an engine from
// it. The prefix ends in a backslash, so a neighbouring folder whose name merely starts with "app"
// does not match.
std::vector<DWORD> EngineProcesses(const Profile& p) {
    std::vector<DWORD> out;
    const std::string prefix = p.app() + "\\";
    for (const auto& proc : ListProcesses()) {
        if (!equalsNoCase(proc.exeName, "TavikDesk.exe"))
            continue;
        if (startsWithNoCase(ImagePath(proc.pid), prefix))
            out.push_back(proc.pid);
    }
    return out;
}

// An engine whose command line cannot be read is not counted as a server.
std::vector<DWORD> ServerProcesses(const Profile& p) {
    std::vector<DWORD> out;
    for (DWORD pid : EngineProcesses(p))
        if (CommandLineOf(pid).find("--server") != std::string::npos)
            out.push_back(pid);
    return out;
}

std::vector<DWORD> ProcessesNamed(const std::string& exeName) {
    std::vector<DWORD> out;
    for (const auto& proc : ListProcesses())
        if (equalsNoCase(proc.exeName, exeName))
            out.push_back(proc.pid);
    return out;
}

// A thread snapshot covers the whole system whatever process id is passed, so the threads are
// filtered by owner here. 0 stands for an ended process and for a failed snapshot.
size_t ThreadCount(DWORD pid) {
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

std::wstring CommandLine(const std::string& exe, const std::vector<std::string>& args) {
    std::vector<std::wstring> wide;
    for (const auto& a : args)
        wide.push_back(base::Widen(a));
    return engine::BuildCommandLine(base::Widen(exe), wide);
}

// Output and errors go into one pipe, which a second thread empties while this one waits. Without
// that thread a program that fills the pipe would block in its write and never exit. `started`
// stays false if the pipe or the process cannot be made; a run over the limit is ended with exit
// code 99 and has `finished` false.
Ran RunAndCapture(const std::string& exe, const std::vector<std::string>& args, DWORD timeoutMs, const Env& vars) {
    Ran r;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0))
        return r;
    base::UniqueHandle reader(readEnd), writer(writeEnd);
    // The child is to inherit the write end alone, but the pipe's security attributes made both
    // ends inheritable.
    SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writer.get();
    si.hStdError = writer.get();
    PROCESS_INFORMATION pi{};
    std::wstring cmd = CommandLine(exe, args);
    std::wstring env = environmentBlock(vars);
    if (!CreateProcessW(base::Widen(exe).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr, &si, &pi))
        return r;
    r.started = true;
    base::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    // ReadFile sees the end of the output when the last write handle is closed. If this process
    // kept its own copy, the drain thread would wait for ever and so would the join.
    writer.reset();
    // Until the join, this thread is the one that touches r.output; the code below writes other
    // fields.
    std::thread drain([&] {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(reader.get(), buf, sizeof buf, &n, nullptr) && n > 0)
            r.output.append(buf, n);
    });
    r.finished = WaitForSingleObject(process.get(), timeoutMs) == WAIT_OBJECT_0;
    if (!r.finished) {
        // What it started goes too: a launcher left running would make every later start a
        // second instance.
        std::set<DWORD> family;
        // The family is collected while the process is still alive and its tree whole: once a
        // process in the middle is gone, those below it can no longer be reached from the root.
        FILETIME created{}, exited{}, kernel{}, user{};
        if (GetProcessTimes(process.get(), &created, &exited, &kernel, &user))
            collectDescendants(ListProcesses(), pi.dwProcessId,
                               (uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime, family);
        TerminateProcess(process.get(), 99);
        WaitForSingleObject(process.get(), 5000);
        // These may have inherited the pipe's write end, so ending them is also what lets the
        // drain thread finish.
        for (DWORD pid : family)
            EndProcess(pid);
    }
    GetExitCodeProcess(process.get(), &r.exitCode);
    // r.output is complete after this, and the thread must not outlive the `r` it writes to.
    drain.join();
    return r;
}

// Starts a side program with this program's own environment, not a profile's. If it cannot be
// started, process_ stays empty: running() is then false and waitEnd() true.
Helper::Helper(const std::string& exe, const std::vector<std::string>& args) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = CommandLine(exe, args);
    if (CreateProcessW(base::Widen(exe).c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &si, &pi)) {
        process_.reset(pi.hProcess);
        CloseHandle(pi.hThread);
        pid_ = pi.dwProcessId;
    }
}

Helper::~Helper() {
    if (running()) {
        TerminateProcess(process_.get(), 9);
        WaitForSingleObject(process_.get(), 5000);
    }
}

bool Helper::running() const { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

// A helper that never started counts as ended, unlike Launcher::waitExit, which has no exit code
// to give in that case.
bool Helper::waitEnd(std::chrono::milliseconds limit) const {
    return !process_ || WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

// Looks in the folder of the running program, not the working folder, so the harness can be called
// from anywhere. Cutting "C:\out\a.exe" at the last backslash leaves "C:\out".
std::string BinPath(const std::string& name) {
    std::wstring self(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    self.resize(n);
    std::string dir = base::Narrow(self.substr(0, self.find_last_of(L'\\')));
    return dir + "\\" + name;
}

// --- the launcher ---

Launcher::Launcher(const Profile& profile, const Env& extra, const std::string& exe) : profile_(profile) {
    // These three variables tie the launcher to the profile. environmentBlock has taken out the
    // inherited ones, so the real user's folders do not come in that way.
    Env vars = {{"LOCALAPPDATA", profile.localAppData}, {"APPDATA", profile.appData}, {"USERPROFILE", profile.home}};
    vars.insert(vars.end(), extra.begin(), extra.end());
    std::wstring block = environmentBlock(vars);
    std::wstring wexe = base::Widen(exe.empty() ? LauncherExe() : exe);
    std::wstring cmd = L"\"" + wexe + L"\"";
    std::wstring cwd = base::Widen(profile.home);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Under Wine a start has been seen to fail once within milliseconds; a second try is not
    // the behaviour under test.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Set anew for each try, so sinceStart() does not count failed tries and the pauses
        // between them.
        startedAt_ = Clock::now();
        if (CreateProcessW(wexe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                           block.data(), cwd.c_str(), &si, &pi)) {
            process_.reset(pi.hProcess);
            CloseHandle(pi.hThread);
            pid_ = pi.dwProcessId;
            return;
        }
        // Holds the last failed try, and keeps it when a later try succeeds; running() and
        // waitExit() tell about the process itself.
        startError_ = "CreateProcess error " + std::to_string(GetLastError());
        Sleep(500);
    }
}

Launcher::~Launcher() {
    if (running())
        end();
}

bool Launcher::running() const { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

// nullopt means either still running when the limit passed or never started.
std::optional<DWORD> Launcher::waitExit(std::chrono::milliseconds limit) const {
    if (!process_ || WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
}

// With visibleOnly false this also finds the main window while it is hidden.
HWND Launcher::window(bool visibleOnly) const { return topLevelOf(pid_, kMainWindowClass, visibleOnly); }

HWND Launcher::waitWindow(std::chrono::milliseconds limit) const {
    HWND found = nullptr;
    // Gives up as soon as the launcher has ended, so a start that fails early does not use up the
    // whole limit. The condition stores the handle, which stays null in that case.
    WaitUntil([&] { return (found = window(true)) != nullptr || !running(); }, limit, 20ms);
    return found;
}

std::chrono::milliseconds Launcher::sinceStart() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startedAt_);
}

// Ends the launcher and what it started without letting any of them save or clean up. The process
// list is taken before the launcher dies, while the links from parent to child are complete.
void Launcher::powerCut() {
    std::vector<ProcessInfo> before = ListProcesses();
    uint64_t since = 0;
    if (process_) {
        FILETIME created{}, exited{}, kernel{}, user{};
        if (GetProcessTimes(process_.get(), &created, &exited, &kernel, &user))
            since = (uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
        TerminateProcess(process_.get(), 9);
        WaitForSingleObject(process_.get(), 5000);
    }
    // Children the launcher started, and theirs; a second look catches one started meanwhile.
    std::set<DWORD> ended;
    // The first pass uses the list from before the cut, the second a fresh one. Without the
    // launcher's start time, reused process ids could not be told from real children, so both
    // passes are skipped.
    for (int pass = 0; pass < 2 && since != 0; ++pass) {
        std::vector<ProcessInfo> procs = pass == 0 ? before : ListProcesses();
        std::set<DWORD> family;
        collectDescendants(procs, pid_, since, family);
        // A process ended in the first pass is missing from the new list, so what it started
        // cannot be reached through the launcher any more. Each ended process therefore serves as
        // a root of its own.
        for (DWORD d : ended)
            collectDescendants(procs, d, since, family);
        for (DWORD pid : family) {
            if (!ended.count(pid)) {
                EndProcess(pid);
                ended.insert(pid);
            }
        }
    }
    // Finds engines by their path, so those that the parent links did not lead to are ended as
    // well.
    EndEngines(profile_);
}

void Launcher::end() {
    if (!running())
        return;
    // The tray's exit ends it cleanly; a launcher killed from outside leaves Wine a tray icon
    // to clean up, which delays the next program's first window.
    if (HWND main = topLevelOf(pid_, kMainWindowClass, false)) {
        // Posted rather than sent, so a launcher that has stopped answering cannot block this
        // thread. If it has not exited after 10 seconds, it is terminated below.
        PostMessageW(main, WM_COMMAND, kTrayExitCommand, 0);
        if (waitExit(10s))
            return;
    }
    TerminateProcess(process_.get(), 9);
    WaitForSingleObject(process_.get(), 5000);
}

// Works in rounds because an engine may start another between the listing and the kill. It returns
// at the first empty list and gives up silently after 20 rounds.
void EndEngines(const Profile& p) {
    for (int i = 0; i < 20; ++i) {
        auto engines = EngineProcesses(p);
        if (engines.empty())
            return;
        for (DWORD pid : engines)
            EndProcess(pid);
    }
}

// --- the window ---

WindowTexts ReadWindow(HWND mw) {
    // Controls are known by their position alone: child 3 is the badge, 4 and 5 the ID and
    // password cards, 6 the install button, the last one the footer. Adding or reordering controls
    // in the main window means changing these indexes. With too few children `ok` stays false, as
    // for a window still being built.
    WindowTexts t;
    if (!mw)
        return t;
    std::vector<HWND> top = childrenOf(mw);
    if (top.size() < 9)
        return t;
    std::vector<HWND> idCard = childrenOf(top[4]), passCard = childrenOf(top[5]);
    if (idCard.size() < 2 || passCard.size() < 2)
        return t;
    t.badge = textOf(top[3]);
    t.id = textOf(idCard[1]);
    t.password = textOf(passCard[1]);
    t.install = textOf(top[6]);
    t.installButton = top[6];
    t.footer = textOf(top.back());
    // Says that the controls were found, not that each one answered: a text that timed out is
    // empty while `ok` is true.
    t.ok = true;
    return t;
}

bool Responsive(HWND w, std::chrono::milliseconds limit) {
    // Not SMTO_ABORTIFHUNG: a thread that was busy for 5 s before its loop began counts as hung
    // for a while after it answers again.
    DWORD_PTR result = 0;
    // WM_NULL does nothing, so a reply shows just that the window's thread is handling messages. 0
    // means the limit passed or the window is gone.
    return SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(limit.count()), &result) != 0;
}

std::string GroupedID(const std::string& digits) {
    // The first mark forces left-to-right order and the one at the end lifts it, which keeps the
    // groups in order within right-to-left text. Between them "123456789" becomes "1234  5678  9",
    // with two spaces at each gap. WaitSettled compares this with the window's text character for
    // character.
    std::string out = "\u202D";
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && i % 4 == 0)
            out += "  ";
        out += digits[i];
    }
    return out + "\u202C";
}

// --- the archive and the state ---

std::string LauncherExe() { return BinPath("TavikDesk.exe"); }

// Maps the launcher as data, so none of its code runs, and unpacks the embedded archive into
// memory. Folder entries are dropped and slashes turned into backslashes, to match the paths
// walkFiles gives. `length` is the size of the packed archive, which is what ExpectedStamp needs,
// not that of the unpacked files.
base::Result<Archive> LoadEngineArchive(const std::string& launcherExe) {
    using R = base::Result<Archive>;
    HMODULE m = LoadLibraryExW(base::Widen(launcherExe).c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!m)
        return R::Fail(base::Error::Msg("cannot load " + launcherExe));
    std::string bytes;
    if (HRSRC res = FindResourceW(m, MAKEINTRESOURCEW(IDR_ENGINE_ARCHIVE), MAKEINTRESOURCEW(10) /* RT_RCDATA */)) {
        HGLOBAL data = LoadResource(m, res);
        // The resource lies inside the mapped module, so it must be copied before FreeLibrary.
        bytes.assign(static_cast<const char*>(LockResource(data)), SizeofResource(m, res));
    }
    FreeLibrary(m);
    if (bytes.empty())
        return R::Fail(base::Error::Msg("no engine archive in " + launcherExe));
    Archive a;
    a.length = bytes.size();
    // Only a view: `bytes` must stay alive and unchanged until the last entry has been read.
    std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    auto zip = engine::ZipReader::Open(span);
    if (!zip.ok())
        return R::Fail(zip.error);
    for (const auto& e : zip.value.entries()) {
        if (e.isDir())
            continue;
        std::string content;
        auto err = zip.value.Read(e, [&](std::span<const uint8_t> piece) {
            content.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return base::NoError();
        });
        if (err)
            return R::Fail(err);
        std::string name = e.name;
        std::replace(name.begin(), name.end(), '/', '\\');
        a.files.emplace_back(name, std::move(content));
    }
    return R::Ok(std::move(a));
}

// The launcher's version and the packed size: version 2.0 with an archive of 5000 bytes gives
// "2.0:5000". A change in either one makes an old stamp differ.
std::string ExpectedStamp(const Archive& a) {
    return std::string(build_config::kLauncherVersion) + ":" + std::to_string(a.length);
}

// Asks the engine itself for its ID. Error output is captured together with the answer, so a
// single warning line makes the text fail the digits test. The result is then empty, as it is
// after a timeout or a nonzero exit code.
std::string EngineID(const std::string& engineExe) {
    Ran r = RunAndCapture(engineExe, {"--get-id"}, 15000);
    std::string id = base::TrimSpace(r.output);
    bool digits = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    return r.started && r.exitCode == 0 && digits ? id : "";
}

// Tries the form protected for the current user first, then the plain text form. The outer
// whitespace is trimmed in the first case; the second is returned as plainTextPassword gives it.
std::optional<std::string> StoredPassword(const Profile& p) {
    auto bytes = ReadFileBytes(p.file("support.pwd"));
    if (!bytes)
        return std::nullopt;
    if (auto plain = engine::unprotectForUser(*bytes))
        return base::TrimSpace(*plain);
    return engine::plainTextPassword(*bytes);
}

std::string Digest(const std::string& password) { return engine::PasswordDigest(password); }

// Collects all differences instead of stopping at the first, so one report shows the whole state.
// The launcher and the engine may be writing during the call, so a single result can show a state
// halfway through a change; WaitSettled repeats it for that reason.
std::vector<std::string> CheckState(const Profile& p, const Archive& a, const StateOptions& o) {
    std::vector<std::string> problems;
    auto say = [&](std::string s) { problems.push_back(std::move(s)); };

    // The engine tree: every archive file with its bytes, nothing else.
    std::set<std::string> archiveNames;
    for (const auto& [name, content] : a.files) {
        // Windows file names ignore case, so both sides are put in lower case before the search
        // for extra files.
        archiveNames.insert(base::AsciiLower(name));
        auto on = ReadFileBytes(p.app() + "\\" + name);
        if (!on)
            say("app\\" + name + " is missing");
        else if (*on != content)
            say("app\\" + name + " differs from the archive (" + std::to_string(on->size()) + " of " +
                std::to_string(content.size()) + " bytes)");
    }
    std::vector<std::string> treeFiles;
    walkFiles(p.app(), "", treeFiles);
    for (const auto& f : treeFiles)
        if (!archiveNames.count(base::AsciiLower(f)))
            say("left in the app folder: " + f);

    auto stamp = ReadFileBytes(p.file("app.stamp"));
    if (!stamp || *stamp != ExpectedStamp(a))
        say("app.stamp is " + (stamp ? "'" + stamp->substr(0, 40) + "'" : std::string("missing")) + ", not '" +
            ExpectedStamp(a) + "'");

    // The three TOML files.
    auto parse = [&](const std::string& name) -> std::optional<TomlDocument> {
        auto bytes = ReadFileBytes(p.configFile(name));
        if (!bytes) {
            say(name + " is missing or unreadable");
            return std::nullopt;
        }
        auto doc = ParseToml(*bytes);
        if (!doc.ok()) {
            say(name + " does not parse as TOML (" + doc.error.message() + ")");
            return std::nullopt;
        }
        return doc.value;
    };
    // A file that is missing or does not parse has been reported by parse() and is stored as an
    // empty optional, which the value checks below pass over.
    std::map<std::string, std::optional<TomlDocument>> docs;
    docs["TavikDesk2.toml"] = parse("TavikDesk2.toml");
    docs["TavikDesk.toml"] = parse("TavikDesk.toml");
    // With localContent set, the file must still hold those exact bytes, whether or not they are
    // valid TOML. It then has no entry in `docs`, and the later checks on its values do not apply.
    if (o.localContent) {
        auto bytes = ReadFileBytes(p.configFile("TavikDesk_local.toml"));
        if (!bytes || *bytes != *o.localContent)
            say("TavikDesk_local.toml was not left as it was");
    } else {
        docs["TavikDesk_local.toml"] = parse("TavikDesk_local.toml");
    }
    if (auto& d = docs["TavikDesk2.toml"]) {
        // The host and key come from the build_config this program was compiled with, so a
        // launcher built with other values is reported here.
        const std::pair<const char*, const char*> locked[] = {
            {"options.custom-rendezvous-server", build_config::kRendezvousHost},
            {"options.key", build_config::kRendezvousKey},
            {"options.verification-method", "use-permanent-password"},
            {"options.approve-mode", "password-click"},
            {"options.allow-hide-cm", "N"},
        };
        for (const auto& [k, v] : locked)
            if (d->get(k) != v)
                say("TavikDesk2.toml: " + std::string(k) + " is '" + d->get(k) + "', not '" + v + "'");
    }
    if (auto& d = docs["TavikDesk.toml"]; d && d->get("password") != o.password)
        say("TavikDesk.toml: password is '" + d->get("password") + "', not '" + o.password + "'");
    if (auto it = docs.find("TavikDesk_local.toml"); it != docs.end() && it->second && o.localIsLauncherMade &&
                                                     (it->second->get("options.lang") != "fa"))
        say("TavikDesk_local.toml: options.lang is '" + it->second->get("options.lang") + "'");
    // Entries the engine had written itself and the launcher must carry over when it rewrites a
    // file. A changed value is reported in the same words as a missing one.
    for (const auto& [file, key, value] : o.kept) {
        auto it = docs.find(file);
        if (it != docs.end() && it->second && it->second->get(key) != value)
            say(file + ": the engine's entry " + key + " is gone");
    }

    // The password everywhere, and the marker saying the server loaded it.
    auto stored = StoredPassword(p);
    if (!stored)
        say("support.pwd is missing or unreadable");
    else if (*stored != o.password)
        say("support.pwd holds another password ('" + stored->substr(0, 20) + "')");
    // The marker holds a digest, not the password. One that belongs to an earlier password is
    // reported just like a missing one.
    auto marker = ReadFileBytes(p.file("password.stamp"));
    if (!marker || base::TrimSpace(*marker) != Digest(o.password))
        say("password.stamp is " +
            (marker ? "'" + base::TrimSpace(marker->substr(0, 80)) + "'" : std::string("missing")) +
            ", not the loaded digest");

    if (o.serverRequired) {
        auto servers = ServerProcesses(p);
        auto pidText = ReadFileBytes(p.file("server.pid"));
        // Missing or non-numeric text gives 0, which is no engine's process id, so it is reported
        // as a mismatch when one server runs.
        DWORD recorded = pidText ? static_cast<DWORD>(strtoul(base::TrimSpace(*pidText).c_str(), nullptr, 10)) : 0;
        if (servers.size() != 1)
            say(std::to_string(servers.size()) + " engine servers run");
        else if (recorded != servers[0])
            say("server.pid says " + std::to_string(recorded) + ", the server is " + std::to_string(servers[0]));
    }
    // An empty id means the case does not know which one to expect, so the file is not looked at.
    if (!o.id.empty()) {
        auto id = ReadFileBytes(p.file("support.id"));
        if (!id || base::TrimSpace(*id) != o.id)
            say("support.id is " + (id ? "'" + id->substr(0, 20) + "'" : std::string("missing")));
    }
    auto theme = ReadFileBytes(p.file("theme.txt"));
    if (!theme || *theme != "dark")
        say("theme.txt is not 'dark'");

    // Nothing left behind: the launcher's own names only.
    for (const auto& name : ListDir(p.root())) {
        if (name == "app" || name == "fonts" || name == "uiassets" || isLauncherFileName(name))
            continue;
        say("left in the root folder: " + name);
    }
    // These loops report additional files. A missing font, logo or folder brings no complaint
    // here, since ListDir returns an empty list for it.
    for (const auto& name : ListDir(p.root() + "\\fonts"))
        if (name != "Vazirmatn-Regular.ttf" && name != "Vazirmatn-Bold.ttf")
            say("left in fonts: " + name);
    for (const auto& name : ListDir(p.root() + "\\uiassets"))
        if (name != "logo.png")
            say("left in uiassets: " + name);
    for (const auto& name : ListDir(p.config()))
        if (name != "TavikDesk2.toml" && name != "TavikDesk.toml" && name != "TavikDesk_local.toml")
            say("left in the config folder: " + name);
    return problems;
}

std::vector<std::string> WaitSettled(const Launcher& l, const Profile& p, const Archive& a, const StateOptions& o,
                                     std::chrono::milliseconds limit) {
    // Repeats the whole check about every 400 ms and returns the problems of the last round, so
    // passing faults of a start in progress do not appear. The limit is tested after a round: even
    // a zero limit gives one full check, and a slow round can run past it.
    std::vector<std::string> problems;
    auto deadline = Clock::now() + limit;
    for (;;) {
        problems.clear();
        // A launcher that has ended will not repair anything more, so waiting on is pointless.
        if (!l.running()) {
            problems.push_back("the launcher ended");
            return problems;
        }
        HWND mw = l.window(true);
        WindowTexts t = ReadWindow(mw);
        if (!mw || !t.ok) {
            problems.push_back("no window");
        } else {
            if (t.password != o.password)
                problems.push_back("the window shows the password '" + t.password + "'");
            if (!o.id.empty() && t.id != GroupedID(o.id))
                problems.push_back("the window shows the ID '" + t.id + "'");
        }
        auto state = CheckState(p, a, o);
        problems.insert(problems.end(), state.begin(), state.end());
        if (problems.empty() || Clock::now() >= deadline)
            return problems;
        Sleep(400);
    }
}

// Makes an installed engine look like one from another release, so that the launcher has something
// to replace. The file sizes stay the same, so a size comparison alone does not notice the change.
void AgeEngineTree(const Profile& p) {
    for (const char* f : {"data\\app.so", "librustdesk.dll", "flutter_windows.dll"}) {
        std::string path = p.app() + "\\" + f;
        std::string bytes = ReadFileBytes(path).value_or("");
        // Changes one byte in each 4096, starting at 64: in a file of 10000 bytes those at 64,
        // 4160 and 8256. XOR with a nonzero value alters the byte for certain, but a second call
        // would restore it.
        for (size_t i = 64; i < bytes.size(); i += 4096)
            bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
        if (!bytes.empty())
            WriteFileBytes(path, bytes);
    }
    // An archive length of 1 matches no real archive, so this stamp differs from ExpectedStamp
    // whatever the launcher's version.
    WriteFileBytes(p.file("app.stamp"), "1.0.6:1");
}

// --- small things ---

std::string Join(const std::vector<std::string>& items, const std::string& sep) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? sep : "") + items[i];
    return out;
}

// The condition is tried once more after the limit, so a change during the last sleep still counts
// and a zero limit tests once. Time spent inside `cond` counts towards the limit.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(step);
    }
    return cond();
}

// One decimal place: 12340 ms gives "12.3 s".
std::string Seconds(std::chrono::milliseconds d) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(d.count()) / 1000.0);
    return buf;
}

// Each draw supplies eight bytes, lowest first, so the same seed gives the same data again. For n
// = 10 there are two draws, and the second supplies just two bytes.
std::string RandomBytes(std::mt19937_64& rng, size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; i += 8) {
        uint64_t v = rng();
        for (size_t k = 0; k < 8 && i + k < n; ++k)
            out[i + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
    }
    return out;
}

// Reads the single-quoted PowerShell string that starts at byte `at`, which must not lie beyond
// the end of `text` because substr throws there. PowerShell also takes the curly quotes U+2018 to
// U+201B as single quotes. In x='a''b' y with `at` 2, the result is a'b and *end is 8, just past
// the closing quote. Without an opening or a closing quote the result is nullopt and *end is
// untouched.
std::optional<std::string> PowerShellLiteralAt(const std::string& text, size_t at, size_t* end) {
    auto isQuote = [](wchar_t c) { return c == L'\'' || (c >= 0x2018 && c <= 0x201B); };
    std::wstring w = base::Widen(text.substr(at));
    if (w.empty() || !isQuote(w[0]))
        return std::nullopt;
    std::wstring out;
    for (size_t i = 1; i < w.size(); ++i) {
        if (!isQuote(w[i])) {
            out += w[i];
            continue;
        }
        // Two quotes in a row stand for one inside the string; the second of the pair is kept and
        // the loop steps over it.
        if (i + 1 < w.size() && isQuote(w[i + 1])) {
            out += w[i + 1];
            ++i;
            continue;
        }
        // `i` counts wide characters but the caller needs a byte offset, so the part read so far
        // is narrowed again to measure it. A curly quote is one wide character and several bytes.
        if (end)
            *end = at + base::Narrow(w.substr(0, i + 1)).size();
        return base::Narrow(out);
    }
    return std::nullopt;
}

}  // namespace faults
