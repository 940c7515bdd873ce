#include "drive/launcher.h"

#include <shlobj.h>

#include <cstdio>
#include <cstdlib>

#include "base/utf.h"
#include "drive/files.h"
#include "drive/window.h"

namespace drive {
namespace {

using namespace std::chrono_literals;

// The tray menu's second entry (exit); the menu's commands go to the main window.
constexpr WPARAM kTrayExitCommand = 101;

}  // namespace

Profile MakeProfileAt(const std::string& home, const std::string& local, const std::string& roaming) {
    for (const auto& d : {home, local, roaming})
        SHCreateDirectoryExW(nullptr, base::Widen(d).c_str(), nullptr);
    return Profile{home, local, roaming};
}

Profile ProfileIn(const std::string& home) { return MakeProfileAt(home, home + "\\Local", home + "\\Roaming"); }

Launcher::Launcher(const Profile& profile, LaunchOptions o) : profile_(profile) {
    Env vars = {{"LOCALAPPDATA", profile.localAppData}, {"APPDATA", profile.appData}, {"USERPROFILE", profile.home}};
    vars.insert(vars.end(), o.env.begin(), o.env.end());
    std::wstring block = EnvironmentBlock(vars, o.dropTavikSwitches);
    std::string exe = o.exe.empty() ? BinPath("TavikDesk.exe") : o.exe;
    // The desktop shell is up before the launcher starts, as on Windows. Under Wine the prefix's
    // desktop process (explorer.exe: the notification area, the shell windows) starts with the
    // first window a program asks for, as that program's child: in a fresh prefix that would be
    // the launcher, in its job, and ending the job would end the shell with it.
    (void)GetDesktopWindow();
    // Under Wine a start has been seen to fail once within milliseconds, without an error we
    // could see; a second try is not the behaviour under test.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        startedAt_ = std::chrono::steady_clock::now();
        started_ = StartInJob(job_, exe, L"\"" + base::Widen(exe) + L"\"", &block, profile.home,
                              o.detached ? DETACHED_PROCESS : 0, o.suspended);
        if (started_.process)
            return;
        fprintf(stderr, "starting %s failed (attempt %d, error %lu)\n", exe.c_str(), attempt,
                static_cast<unsigned long>(started_.error));
        Sleep(500);
    }
}

Launcher::~Launcher() {
    // The tray's exit first: a launcher killed from outside leaves Wine a tray icon to clean up,
    // which delays the next program's first window.
    end();
    job_.endAll();
}

void Launcher::resume() {
    if (started_.thread)
        ResumeThread(started_.thread.get());
    started_.thread.reset();
    startedAt_ = std::chrono::steady_clock::now();
}

bool Launcher::running() const {
    return started_.process && WaitForSingleObject(started_.process.get(), 0) == WAIT_TIMEOUT;
}

std::optional<DWORD> Launcher::waitExit(std::chrono::milliseconds limit) const {
    if (!started_.process ||
        WaitForSingleObject(started_.process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(started_.process.get(), &code);
    return code;
}

HWND Launcher::window(bool visibleOnly) const { return TopLevelWindowOf(pid(), kMainWindowClass, visibleOnly); }

HWND Launcher::waitWindow(std::chrono::milliseconds limit) const {
    HWND found = nullptr;
    WaitUntil([&] { return (found = window(true)) != nullptr || !running(); }, limit, 20ms);
    return found;
}

std::chrono::milliseconds Launcher::sinceStart() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startedAt_);
}

std::vector<DWORD> Launcher::tree(const std::string& exeName) const {
    std::vector<DWORD> members = job_.members();
    return exeName.empty() ? members : Named(members, exeName);
}

DWORD Launcher::serverPid() const {
    auto text = ReadFileBytes(profile_.file("server.pid"));
    return text ? static_cast<DWORD>(strtoul(base::TrimSpace(*text).c_str(), nullptr, 10)) : 0;
}

void Launcher::end() {
    if (!running() || started_.thread)
        return kill();
    if (HWND main = TopLevelWindowOf(pid(), kMainWindowClass, false)) {
        PostMessageW(main, WM_COMMAND, kTrayExitCommand, 0);
        if (waitExit(10s))
            return;
    }
    kill();
}

void Launcher::kill() {
    if (!started_.process)
        return;
    TerminateProcess(started_.process.get(), 9);
    WaitForSingleObject(started_.process.get(), 5000);
}

void Launcher::powerCut() {
    kill();
    job_.endAll();
    // A server of the profile that another start left runs on no power either.
    EndEngines(profile_);
}

std::vector<DWORD> EngineProcesses(const Profile& p) {
    std::vector<DWORD> out;
    const std::string prefix = p.app() + "\\";
    for (const auto& proc : ListProcesses())
        if (EqualsNoCase(proc.exeName, "TavikDesk.exe") && StartsWithNoCase(ImagePath(proc.pid), prefix))
            out.push_back(proc.pid);
    return out;
}

std::vector<DWORD> ServerProcesses(const Profile& p) {
    std::vector<DWORD> out;
    for (DWORD pid : EngineProcesses(p))
        if (CommandLineOf(pid).find("--server") != std::string::npos)
            out.push_back(pid);
    return out;
}

void EndEngines(const Profile& p) {
    for (int i = 0; i < 20; ++i) {
        auto engines = EngineProcesses(p);
        if (engines.empty())
            return;
        for (DWORD pid : engines)
            EndProcess(pid);
    }
}

}  // namespace drive
