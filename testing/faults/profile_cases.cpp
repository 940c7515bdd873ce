// The profile misbehaving: LOCALAPPDATA and APPDATA under unusual paths (with the full-access
// install and removal around them), a read-only app folder, and an app folder where one file is
// held by an older engine while a new version deploys.

#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include "base/utf.h"
#include "engine/full_access/service_state.h"
#include "testing/faults/cases.h"

namespace faults {
namespace {

constexpr char kInstallCaption[] = "نصب برای دسترسی کامل";
constexpr char kRemoveCaption[] = "حذف سرویس دسترسی کامل";
constexpr auto kWindowLimit = 15s;
// The elevated run writes the protected copy of the engine and starts the service.
constexpr auto kInstallLimit = 60s;

struct ScHandleTraits {
    static SC_HANDLE invalid() noexcept { return nullptr; }
    static void close(SC_HANDLE h) noexcept { CloseServiceHandle(h); }
};
using UniqueScHandle = base::UniqueAny<SC_HANDLE, ScHandleTraits>;

// The service's command line, "" when there is no such service.
std::string serviceBinPath(const char* name) {
    UniqueScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    UniqueScHandle svc(scm ? OpenServiceW(scm.get(), base::Widen(name).c_str(), SERVICE_QUERY_CONFIG) : nullptr);
    if (!svc)
        return "";
    alignas(QUERY_SERVICE_CONFIGW) BYTE buf[8192];
    auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf);
    DWORD needed = 0;
    return QueryServiceConfigW(svc.get(), cfg, sizeof buf, &needed) ? base::Narrow(cfg->lpBinaryPathName) : "";
}

// Best effort: a failed case must not leave the service for the next one.
void removeService(const char* name) {
    UniqueScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    UniqueScHandle svc(scm ? OpenServiceW(scm.get(), base::Widen(name).c_str(), SERVICE_ALL_ACCESS) : nullptr);
    if (!svc)
        return;
    SERVICE_STATUS st{};
    ControlService(svc.get(), SERVICE_CONTROL_STOP, &st);
    for (int i = 0; i < 50 && QueryServiceStatus(svc.get(), &st) && st.dwCurrentState != SERVICE_STOPPED; ++i)
        Sleep(100);
    DeleteService(svc.get());
}

bool clickAndWaitCaption(HWND mw, const char* caption, std::chrono::milliseconds limit) {
    WindowTexts t = ReadWindow(mw);
    if (!t.installButton)
        return false;
    PostMessageW(t.installButton, BM_CLICK, 0, 0);
    return WaitUntil([&] { return ReadWindow(mw).install == caption; }, limit, 200ms);
}

// A first start into a profile under `folder`, then full access installed and removed through
// the window. The elevated run gets no path from the profile (only its verb, and the password
// through a pipe), and the service runs the protected copy under Program Files: what such a
// folder can still break is the launcher's own deployment and server around the install (its
// server ends while the service runs one and comes back after the removal).
int runUnusualPath(const Campaign& c, const std::string& label, const std::string& folder) {
    std::vector<std::string> problems;
    std::string home = WorkDir() + "\\" + folder + "-" + std::to_string(GetCurrentProcessId());
    RemoveTree(home);
    Profile p = MakeProfileAt(home, home + "\\AppData\\Local", home + "\\AppData\\Roaming");
    Note("LOCALAPPDATA " + p.localAppData);
    removeService("TavikDesk");
    {
        Launcher l(p);
        HWND mw = l.waitWindow(kWindowLimit);
        if (!mw)
            return Report(label, {"no window"});
        if (!WaitUntil([&] { return StoredPassword(p).has_value() && Exists(p.file("app.stamp")); }, 60s))
            return Report(label, {"no password or no deployment"});
        StateOptions o;
        o.password = *StoredPassword(p);
        o.id = EngineID(p.app() + "\\TavikDesk.exe");
        auto left = WaitSettled(l, p, c.archive, o, 60s);
        problems.insert(problems.end(), left.begin(), left.end());

        const std::string want = engine::protectedServiceCommand();
        if (!clickAndWaitCaption(mw, kRemoveCaption, kInstallLimit)) {
            problems.push_back("the install did not end with the remove caption ('" + ReadWindow(mw).install + "')");
        } else {
            std::string bin = serviceBinPath("TavikDesk");
            if (bin != want)
                problems.push_back("the service runs '" + bin + "', not '" + want + "'");
            // The service's engine runs the one server.
            if (!WaitUntil([&] { return ServerProcesses(p).empty(); }, 10s))
                problems.push_back("the profile's own server still runs beside the service's");
        }
        if (!clickAndWaitCaption(mw, kInstallCaption, kInstallLimit))
            problems.push_back("the removal did not end with the install caption ('" + ReadWindow(mw).install + "')");
        else if (!serviceBinPath("TavikDesk").empty())
            problems.push_back("the service is still there after the removal");
        else if (!WaitUntil([&] { return !ServerProcesses(p).empty(); }, 15s))
            problems.push_back("the profile's own server did not come back after the removal");
        l.end();
    }
    removeService("TavikDesk");
    EndEngines(p);
    int rc = Report(label, problems);
    if (rc == 0)
        RemoveTree(home);
    else
        Note("profile kept: " + home);
    return rc;
}

// Windows refuses to open a file with the read-only attribute for writing (access denied).
// Wine keeps the attribute as the Unix mode, which root ignores; there the files are made
// immutable as well (chattr, started through Wine's support for Unix programs), which fails a
// write the same way. `on` false undoes both.
bool writeRefused(const std::string& file) {
    base::UniqueFile f(CreateFileW(base::Widen(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                   FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return !f && GetLastError() == ERROR_ACCESS_DENIED;
}

void runUnixChattr(const char* flag, const std::string& file) {
    using UnixNameFn = char*(CDECL*)(LPCWSTR);
    auto unixName = reinterpret_cast<UnixNameFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName)
        return;  // not Wine
    char* path = unixName(base::Widen(file).c_str());
    if (!path)
        return;
    std::wstring cmd = CommandLine("chattr", {flag, path});
    HeapFree(GetProcessHeap(), 0, path);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // A Unix program gets no process handle under Wine; its effect is waited for instead.
    if (CreateProcessW(L"Z:\\usr\\bin\\chattr", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        if (pi.hProcess)
            CloseHandle(pi.hProcess);
        if (pi.hThread)
            CloseHandle(pi.hThread);
    }
}

// Every file below `dir` read-only (or writable again), as Windows enforces it; false when it
// could not be made to hold.
bool setReadOnly(const std::string& dir, bool on) {
    std::vector<std::string> files;
    std::function<void(const std::string&)> walk = [&](const std::string& d) {
        for (const auto& name : ListDir(d)) {
            std::string path = d + "\\" + name;
            if (IsDirectory(path))
                walk(path);
            else
                files.push_back(path);
        }
    };
    walk(dir);
    bool held = true;
    for (const auto& f : files) {
        if (!on)
            runUnixChattr("-i", f);
        DWORD a = GetFileAttributesW(base::Widen(f).c_str());
        SetFileAttributesW(base::Widen(f).c_str(), on ? (a | FILE_ATTRIBUTE_READONLY) : FILE_ATTRIBUTE_NORMAL);
        if (on && !writeRefused(f))
            runUnixChattr("+i", f);
        held = held && WaitUntil([&] { return writeRefused(f) == on; }, 5s);
    }
    return held;
}

// The tree as it stands now, by relative path.
std::map<std::string, std::string> snapshotTree(const std::string& dir, const std::string& rel = "") {
    std::map<std::string, std::string> out;
    for (const auto& name : ListDir(dir)) {
        std::string path = dir + "\\" + name, r = rel.empty() ? name : rel + "\\" + name;
        if (IsDirectory(path)) {
            auto sub = snapshotTree(path, r);
            out.insert(sub.begin(), sub.end());
        } else {
            out[r] = ReadFileBytes(path).value_or("");
        }
    }
    return out;
}

// Every file of the tree holds its old or its new content in full, and a stamp that claims the
// new version only stands over the complete new tree.
std::vector<std::string> deploymentConsistent(const Profile& p, const Archive& a,
                                              const std::map<std::string, std::string>& old) {
    std::vector<std::string> problems;
    bool complete = true;
    for (const auto& [name, content] : a.files) {
        auto now = ReadFileBytes(p.app() + "\\" + name);
        auto before = old.find(name);
        if (!now) {
            // Unreadable while the launcher writes it (it shares nothing meanwhile).
            complete = false;
            if (!Exists(p.app() + "\\" + name))
                problems.push_back("app\\" + name + " is missing");
        } else if (*now != content) {
            complete = false;
            if (before == old.end() || *now != before->second)
                problems.push_back("app\\" + name + " is neither the old nor the new file (" +
                                   std::to_string(now->size()) + " bytes)");
        }
    }
    if (!complete && ReadFileBytes(p.file("app.stamp")).value_or("") == ExpectedStamp(a))
        problems.push_back("app.stamp names the new version over an incomplete tree");
    return problems;
}

int runReadOnlyApp(const Campaign& c, const std::string& label) {
    std::vector<std::string> problems;
    auto warm = WarmCopy(c, "readonly-app");
    if (!warm.ok())
        return Report(label, {"no warm profile: " + warm.error.message()});
    const Profile& p = warm.value.profile;
    StateOptions o;
    o.password = warm.value.password;
    o.id = warm.value.id;

    // Whatever happens below, the files become writable again (immutable ones outlive us).
    struct Undo {
        std::string dir;
        ~Undo() { setReadOnly(dir, false); }
    } undo{p.app()};
    // Current version, read-only tree: nothing has to be written into it.
    if (!setReadOnly(p.app(), true))
        return Report(label, {"the app folder could not be made read-only"});
    {
        Launcher l(p);
        if (!l.waitWindow(kWindowLimit))
            problems.push_back("no window with a read-only app folder");
        auto left = WaitSettled(l, p, c.archive, o, 60s);
        for (auto& s : left)
            problems.push_back("read-only, current version: " + s);
        l.end();
    }
    EndEngines(p);
    // A new version over a read-only older tree: it cannot be written; the launcher must go on
    // and must not claim the deployment.
    setReadOnly(p.app(), false);
    AgeEngineTree(p);
    auto old = snapshotTree(p.app());
    if (!setReadOnly(p.app(), true))
        return Report(label, {"the app folder could not be made read-only"});
    {
        Launcher l(p);
        HWND mw = l.waitWindow(kWindowLimit);
        if (!mw)
            problems.push_back("no window while a new version cannot be written");
        auto until = Clock::now() + 20s;
        while (mw && Clock::now() < until && l.running()) {
            if (!Responsive(mw, 3s)) {
                problems.push_back("the window did not answer for 3 s");
                break;
            }
            for (auto& s : deploymentConsistent(p, c.archive, old))
                problems.push_back("read-only, new version: " + s);
            if (!problems.empty())
                break;
            Sleep(500);
        }
        Note(std::string("a server ") + (ServerProcesses(p).empty() ? "did not run" : "ran") +
             " while the new version could not be written");
        l.end();
    }
    EndEngines(p);
    // Writable again: the next start deploys.
    setReadOnly(p.app(), false);
    {
        Launcher l(p);
        auto left = WaitSettled(l, p, c.archive, o, 60s);
        for (auto& s : left)
            problems.push_back("writable again: " + s);
        l.end();
    }
    EndEngines(p);
    return ReportAndTidy(label, problems, p);
}

// The service's engine runs as another user: the launcher's stop cannot end it, and Windows
// keeps the files it has loaded from being written (a program holds them shared for reading and
// deleting only). A holder that is not an engine process stands in for it.
int runOlderEngineHoldsFile(const Campaign& c, const std::string& label) {
    std::vector<std::string> problems;
    auto warm = WarmCopy(c, "older-engine");
    if (!warm.ok())
        return Report(label, {"no warm profile: " + warm.error.message()});
    const Profile& p = warm.value.profile;
    AgeEngineTree(p);
    auto old = snapshotTree(p.app());
    const std::string held = p.app() + "\\librustdesk.dll";
    constexpr auto kHold = 25s;
    {
        static int n = 0;
        std::wstring event = L"TavikFaultsImage-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++n);
        base::UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, event.c_str()));
        Helper holder(BinPath("file_holder.exe"), {held, std::to_string(std::chrono::milliseconds(kHold).count()),
                                                   base::Narrow(event), "image"});
        if (WaitForSingleObject(ready.get(), 10000) != WAIT_OBJECT_0)
            return Report(label, {"the file holder could not hold " + held});
        Launcher l(p);
        HWND mw = l.waitWindow(kWindowLimit);
        if (!mw)
            problems.push_back("no window while a file of the app folder is held");
        while (mw && holder.running() && l.running()) {
            if (!Responsive(mw, 3s)) {
                problems.push_back("the window did not answer for 3 s");
                break;
            }
            auto now = ReadFileBytes(held);
            if (!now || *now != old.at("librustdesk.dll"))
                problems.push_back("the held file changed while it was held");
            for (auto& s : deploymentConsistent(p, c.archive, old))
                problems.push_back("while held: " + s);
            if (!problems.empty())
                break;
            Sleep(500);
        }
        holder.waitEnd(kHold + 10s);
        Note("the holder let go after " + Seconds(l.sinceStart()));
        StateOptions o;
        o.password = warm.value.password;
        o.id = warm.value.id;
        if (problems.empty()) {
            auto left = WaitSettled(l, p, c.archive, o, 60s);
            for (auto& s : left)
                problems.push_back("after the holder let go: " + s);
            if (left.empty())
                Note("deployed and running " + Seconds(l.sinceStart()) + " after the start");
        }
        l.end();
    }
    EndEngines(p);
    return ReportAndTidy(label, problems, p);
}

}  // namespace

int RunProfileCase(const Campaign& c, const std::string& name) {
    const std::string label = "profile:" + name;
    if (name == "path-spaces")
        return runUnusualPath(c, label, "Zoe Ann Smith");
    if (name == "path-persian")
        return runUnusualPath(c, label, "کاربرتاویک");
    if (name == "path-apostrophe")
        return runUnusualPath(c, label, "O'Neil");
    if (name == "path-typographic")
        return runUnusualPath(c, label, "D’Arcy");
    if (name == "readonly-app")
        return runReadOnlyApp(c, label);
    if (name == "older-engine-holds-file")
        return runOlderEngineHoldsFile(c, label);
    return Report(label, {"unknown profile case"});
}

}  // namespace faults
