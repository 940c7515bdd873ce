#pragma once
// The real launcher (build/bin/TavikDesk.exe, or another image) started into a profile of its
// own through its environment block, in a job of the driver's: what the launcher starts (the
// engine server it leaves running by design, the PowerShell runs, the engine's questions) is in
// it too, is counted as the launcher's own and ends when the object goes.

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "drive/processes.h"

namespace drive {

// A throw-away profile's three folders; created (with their parents) by MakeProfileAt.
struct Profile {
    std::string home;          // USERPROFILE
    std::string localAppData;  // LOCALAPPDATA
    std::string appData;       // APPDATA

    std::string root() const { return localAppData + "\\TavikDesk"; }
    std::string config() const { return appData + "\\TavikDesk\\config"; }
    std::string app() const { return root() + "\\app"; }
    std::string file(const std::string& name) const { return root() + "\\" + name; }
    std::string configFile(const std::string& name) const { return config() + "\\" + name; }
};
Profile MakeProfileAt(const std::string& home, const std::string& local, const std::string& roaming);
// home with Local and Roaming inside.
Profile ProfileIn(const std::string& home);

struct LaunchOptions {
    Env env;                 // set on top of the profile's three variables
    std::string exe;         // build/bin/TavikDesk.exe beside this program when empty
    bool suspended = false;  // runs once resume() is called, its PID known before it does anything
    // Without this process's console, as Explorer starts it: Wine lets a GUI child share a
    // console, and the console children it starts then show no window of their own.
    bool detached = false;
    bool dropTavikSwitches = false;  // leave out this process's TAVIK_ variables
};

class Launcher {
public:
    Launcher(const Profile& profile, LaunchOptions options = {});
    // Ends everything in the job.
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    bool started() const { return started_.process.valid(); }
    std::string startError() const { return "CreateProcess error " + std::to_string(started_.error); }
    DWORD pid() const { return started_.pid; }
    HANDLE process() const { return started_.process.get(); }
    const Profile& profile() const { return profile_; }
    void resume();
    bool running() const;
    // The exit code once it ended within `limit`, nullopt while it runs.
    std::optional<DWORD> waitExit(std::chrono::milliseconds limit) const;
    // The main window (visible only when asked), null when there is none now.
    HWND window(bool visibleOnly = true) const;
    // The visible main window once it comes; null when the process ended or `limit` passed.
    HWND waitWindow(std::chrono::milliseconds limit) const;
    std::chrono::milliseconds sinceStart() const;

    // Processes of the launcher's own tree now running (itself, what it started, and theirs),
    // named `exeName` when one is given.
    std::vector<DWORD> tree(const std::string& exeName = "") const;
    // The engine server's PID from server.pid; 0 when there is none.
    DWORD serverPid() const;

    // Ends the launcher alone, by the tray's exit (as a person would) or else by
    // TerminateProcess; the engine server outlives it, as it does by design.
    void end();
    // TerminateProcess of the launcher alone.
    void kill();
    // What a power cut leaves: the launcher and everything it started ended at once.
    void powerCut();

private:
    Profile profile_;
    Job job_;
    Started started_;
    std::chrono::steady_clock::time_point startedAt_;
};

// The engine processes (TavikDesk.exe started from the profile's app folder) and those of them
// with --server, wherever they came from.
std::vector<DWORD> EngineProcesses(const Profile& p);
std::vector<DWORD> ServerProcesses(const Profile& p);
// Ends every engine process of the profile and waits until they are gone.
void EndEngines(const Profile& p);

}  // namespace drive
