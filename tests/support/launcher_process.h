#pragma once
// The real launcher (build/bin/TavikDesk.exe) started with a profile of its own through its
// environment block, found by its process id; ended, with the engine server it started, when
// the object goes.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/handles.h"

namespace testsupport {

class TempDir;

// A top-level window of process pid with the class (visible ones only when asked); null if none.
HWND TopLevelWindowOf(DWORD pid, const wchar_t* className, bool visibleOnly = false);

// Polls cond every 50 ms until it holds or limit has passed; the last answer of cond.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit);

// The demo engine's own ID (its --get-id answer), as the launcher will see it; "" on failure.
std::string DemoEngineID();

class LauncherProcess {
public:
    // How to start it: suspended (it runs once resume() is called, its PID known before it does
    // anything) and/or detached (without this process's console, as Explorer starts it: Wine lets
    // a GUI child share a console, and the console children it starts then show no console
    // window of their own).
    enum Start : unsigned { kPlain = 0, kSuspended = 1, kDetached = 2 };
    // exe: the launcher to start; build/bin/TavikDesk.exe when empty.
    explicit LauncherProcess(const TempDir& profile, std::vector<std::pair<std::string, std::string>> extraEnv = {},
                             const std::string& exe = "", unsigned start = kPlain);
    ~LauncherProcess();
    LauncherProcess(const LauncherProcess&) = delete;
    LauncherProcess& operator=(const LauncherProcess&) = delete;

    // Success once the process is running; otherwise says the CreateProcess error.
    testing::AssertionResult started() const;
    HANDLE process() const { return process_.get(); }
    void resume();
    // Ends the launcher only; the engine server goes with this object unless it was left.
    void endLauncher();
    // The engine server stays when this object goes (another object of the profile owns it).
    void leaveServer() { leaveServer_ = true; }
    DWORD pid() const { return pid_; }
    std::string rootDir() const { return local_ + "\\TavikDesk"; }

    // The visible main window of this process; null when it ended or none came in time.
    HWND findWindow(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // The exit code once the process ended within limit; STILL_ACTIVE otherwise.
    DWORD waitExit(std::chrono::milliseconds limit);
    // The engine server's process id from server.pid; 0 when there is none.
    DWORD serverPid() const;

private:
    void endServer();

    std::string profile_;
    std::string local_;
    base::UniqueHandle process_;
    base::UniqueHandle thread_;  // kept while suspended
    DWORD pid_ = 0;
    DWORD startError_ = 0;
    bool leaveServer_ = false;
};

}  // namespace testsupport
