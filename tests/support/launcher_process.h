#pragma once
// The driving library's launcher for GoogleTest: started into a test's folder, ended with
// everything it started (its job) and the engine server of the profile when the object goes.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/handles.h"
#include "drive/launcher.h"

namespace testsupport {

class TempDir;

// A top-level window of process pid with the class (visible ones only when asked); null if none.
HWND TopLevelWindowOf(DWORD pid, const wchar_t* className, bool visibleOnly = false);

// Polls cond every 50 ms until it holds or limit has passed; the last answer of cond.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit);

// The demo engine's own ID (its --get-id answer), as the launcher will see it; "" on failure.
std::string DemoEngineID();

// The launcher's refresh rounds, moved by the test: passed to a launcher through env(), each
// round's wait also ends at tick(), and each round's end is seen. Time still passes too.
class RefreshRounds {
public:
    RefreshRounds();
    std::pair<std::string, std::string> env() const { return {"TAVIK_TEST_ROUNDS", name_}; }
    // Ends the round's wait now and waits for the next round to end; false if none ended in time.
    bool tick();
    // Once it returns true, a whole round began and ended after the call (the first round to end
    // may have begun before it).
    bool passRoundBegunNow() { return tick() && tick(); }

private:
    std::string name_;
    base::UniqueHandle tick_, done_;
};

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
    HANDLE process() const { return launcher_.process(); }
    void resume();
    // Ends the launcher only; the engine server goes with this object unless it was left.
    void endLauncher();
    // The server named in server.pid stays when this object goes (another object of the
    // profile owns it); what this launcher started itself goes all the same.
    void leaveServer() { leaveServer_ = true; }
    DWORD pid() const { return launcher_.pid(); }
    std::string rootDir() const { return launcher_.profile().root(); }
    // Processes of the launcher's own tree (it, what it started, theirs) named exeName.
    std::vector<DWORD> tree(const std::string& exeName) const { return launcher_.tree(exeName); }

    // The visible main window of this process; null when it ended or none came in time.
    HWND findWindow(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // The exit code once the process ended within limit; STILL_ACTIVE otherwise.
    DWORD waitExit(std::chrono::milliseconds limit);
    // The engine server's process id from server.pid; 0 when there is none.
    DWORD serverPid() const;

private:
    void endServer();

    drive::Launcher launcher_;
    bool leaveServer_ = false;
};

}  // namespace testsupport
