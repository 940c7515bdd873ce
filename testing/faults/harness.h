#pragma once
// What every case of the fault campaign (and the soak) stands on beside the driving library:
// the campaign's folder, the engine archive the launcher carries, and the check that a profile
// holds a complete, consistent state.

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

#include "base/result.h"
#include "drive/files.h"
#include "drive/launcher.h"
#include "drive/processes.h"
#include "drive/window.h"

namespace faults {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Env = drive::Env;

// The launcher, its profile, processes and window come from the driving library.
using drive::ChildrenOf;
using drive::CommandLine;
using drive::CommandLineOf;
using drive::CopyTree;
using drive::EndEngines;
using drive::EndProcess;
using drive::EngineProcesses;
using drive::Exists;
using drive::GroupedID;
using drive::Helper;
using drive::ImagePath;
using drive::IsAlive;
using drive::IsDirectory;
using drive::ListDir;
using drive::ListProcesses;
using drive::MakeProfileAt;
using drive::ProcessInfo;
using drive::Profile;
using drive::Ran;
using drive::ReadFileBytes;
using drive::ReadWindow;
using drive::RemoveTree;
using drive::Responsive;
using drive::RunAndCapture;
using drive::ServerProcesses;
using drive::ThreadCount;
using drive::WaitUntil;
using drive::WindowTexts;
using drive::WriteFileBytes;
using drive::BinPath;

// The campaign's own folder under the temp folder; every profile lives below it.
std::string WorkDir();
// A fresh profile folder named after the case, with Local and Roaming inside.
Profile MakeProfile(const std::string& name);

// The launcher started with the profile's three variables and `extra`; every TAVIK_ variable of
// the campaign's own environment is left out (a case sets the ones it wants).
class Launcher : public drive::Launcher {
public:
    explicit Launcher(const Profile& profile, const Env& extra = {}, const std::string& exe = "")
        : drive::Launcher(profile, drive::LaunchOptions{extra, exe, false, false, true}) {}
};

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
std::string Seconds(std::chrono::milliseconds d);  // "3.2 s"
std::string RandomBytes(std::mt19937_64& rng, size_t n);

}  // namespace faults
