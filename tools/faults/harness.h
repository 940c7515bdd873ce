#pragma once
// What every case of the fault campaign (and the soak) stands on: throw-away profiles, the real
// launcher started into one of them, the processes it and the engine leave, the window read
// from outside, and the check that a profile holds a complete, consistent state.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "base/handles.h"
#include "base/result.h"

namespace faults {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

// --- folders and files ---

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

// The campaign's own folder under the temp folder; every profile lives below it.
std::string WorkDir();
// A fresh profile folder named after the case, with Local and Roaming inside.
Profile MakeProfile(const std::string& name);
// A profile whose three folders are given (created if missing).
Profile MakeProfileAt(const std::string& home, const std::string& local, const std::string& roaming);

void RemoveTree(const std::string& path);
base::Error CopyTree(const std::string& from, const std::string& to);
std::vector<std::string> ListDir(const std::string& dir);
std::optional<std::string> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& data);
bool IsDirectory(const std::string& path);
bool Exists(const std::string& path);

// --- processes ---

struct ProcessInfo {
    DWORD pid = 0;
    DWORD parent = 0;
    std::string exeName;  // as the snapshot names it
};

std::vector<ProcessInfo> ListProcesses();
// Full image path, "" when the process cannot be opened or queried.
std::string ImagePath(DWORD pid);
// The command line read from the process's own parameters block, "" when unreadable.
std::string CommandLineOf(DWORD pid);
bool IsAlive(DWORD pid);
void EndProcess(DWORD pid);
// TavikDesk.exe processes started from the profile's app folder, and those of them with --server.
std::vector<DWORD> EngineProcesses(const Profile& p);
std::vector<DWORD> ServerProcesses(const Profile& p);
// Processes named `exeName` (any case), e.g. "powershell.exe".
std::vector<DWORD> ProcessesNamed(const std::string& exeName);
size_t ThreadCount(DWORD pid);

// A program run to its end with its output captured (for helpers and the engine's own ID).
struct Ran {
    bool started = false;
    bool finished = false;  // false: ended at the time-out, with every process it had started
    DWORD exitCode = 0;
    std::string output;
};
Ran RunAndCapture(const std::string& exe, const std::vector<std::string>& args, DWORD timeoutMs,
                  const Env& env = {});
std::wstring CommandLine(const std::string& exe, const std::vector<std::string>& args);

// A helper process left running (a file holder); ended with the object.
class Helper {
public:
    Helper() = default;
    Helper(const std::string& exe, const std::vector<std::string>& args);
    ~Helper();
    Helper(Helper&&) = default;
    Helper& operator=(Helper&&) = default;
    bool running() const;
    // Waits for the helper's end; false if it still runs after `limit`.
    bool waitEnd(std::chrono::milliseconds limit) const;
    DWORD pid() const { return pid_; }

private:
    base::UniqueHandle process_;
    DWORD pid_ = 0;
};

// A program beside this one in the build's bin folder.
std::string BinPath(const std::string& name);

// --- the launcher ---

class Launcher {
public:
    // Starts build/bin/TavikDesk.exe (or `exe`) with the profile's three variables and `extra`;
    // every TAVIK_ variable of the campaign's own environment is left out.
    Launcher(const Profile& profile, const Env& extra = {}, const std::string& exe = "");
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    bool started() const { return process_.valid(); }
    const std::string& startError() const { return startError_; }
    DWORD pid() const { return pid_; }
    HANDLE process() const { return process_.get(); }
    bool running() const;
    // The exit code once it ended within `limit`, nullopt while it runs.
    std::optional<DWORD> waitExit(std::chrono::milliseconds limit) const;
    // The main window (visible only when asked), null when there is none now.
    HWND window(bool visibleOnly = true) const;
    HWND waitWindow(std::chrono::milliseconds limit) const;
    std::chrono::milliseconds sinceStart() const;

    // TerminateProcess of the launcher, then of everything it started that still runs, then of
    // every engine process of the profile: what a power cut leaves.
    void powerCut();
    // Ends the launcher alone (the engine server outlives it, as it does by design).
    void end();

private:
    Profile profile_;
    base::UniqueHandle process_;
    DWORD pid_ = 0;
    std::string startError_;
    Clock::time_point startedAt_;
};

// Ends every engine process of the profile and waits until they are gone.
void EndEngines(const Profile& p);

// --- the window, read from outside ---

struct WindowTexts {
    bool ok = false;  // the tree had the expected shape
    std::string id, password, badge, footer, install;
    HWND installButton = nullptr;
};
WindowTexts ReadWindow(HWND mainWindow);
// True when the window's thread answers a message within `limit`.
bool Responsive(HWND w, std::chrono::milliseconds limit = 2000ms);
// The ID as the window shows it: groups of four, two spaces apart, between LRO and PDF.
std::string GroupedID(const std::string& digits);

// --- the engine archive and the expected state ---

struct Archive {
    uint64_t length = 0;
    std::vector<std::pair<std::string, std::string>> files;  // cleaned relative path, content
};
// The engine archive embedded in the launcher image, read back from the file.
base::Result<Archive> LoadEngineArchive(const std::string& launcherExe);
std::string LauncherExe();
std::string ExpectedStamp(const Archive& a);
// The demo engine's own --get-id answer ("" on failure), from the deployed copy `engineExe`.
std::string EngineID(const std::string& engineExe);

// The support password stored in support.pwd (protected or plain), nullopt when unreadable.
std::optional<std::string> StoredPassword(const Profile& p);
std::string Digest(const std::string& password);

struct StateOptions {
    std::string password;            // expected everywhere
    std::string id;                  // expected in support.id and the window ("" skips)
    bool localIsLauncherMade = true;  // TavikDesk_local.toml holds the launcher's content
    std::optional<std::string> localContent;  // else: exactly these bytes (an engine's file left alone)
    // Extra keys that must still be in a TOML file, e.g. {"TavikDesk.toml", "engine-state.kept", "yes"}.
    std::vector<std::tuple<std::string, std::string, std::string>> kept;
    bool serverRequired = true;
};

// Everything that is wrong with the profile's files and processes, empty when all is right:
// the tree equals the archive, the stamp is valid, the three TOML files parse and hold the
// locked values and the password, support.pwd and the marker agree, one live server is
// recorded, and no file but the launcher's own is left in its folders.
std::vector<std::string> CheckState(const Profile& p, const Archive& a, const StateOptions& o);

// Waits until the launcher's window shows the ID and the password and CheckState finds nothing,
// up to `limit`; the problems still standing then (empty once all is right).
std::vector<std::string> WaitSettled(const Launcher& l, const Profile& p, const Archive& a, const StateOptions& o,
                                     std::chrono::milliseconds limit);

// What an older version left in the app folder: other bytes in the engine's data and libraries
// (its executable stays runnable) and an older launcher's stamp, so the next start deploys.
void AgeEngineTree(const Profile& p);

// --- small things ---

std::string Join(const std::vector<std::string>& items, const std::string& sep);
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit,
               std::chrono::milliseconds step = 50ms);
std::string Seconds(std::chrono::milliseconds d);  // "3.2 s"
std::string RandomBytes(std::mt19937_64& rng, size_t n);

// The PowerShell rule for single-quoted literals: U+0027 and the four typographic single quotes
// (U+2018 to U+201B) all end a literal, and any two of them in a row stand for one quote.
// The literal that starts at `at` (on its opening quote), nullopt when it never ends.
std::optional<std::string> PowerShellLiteralAt(const std::string& text, size_t at, size_t* end = nullptr);

}  // namespace faults
