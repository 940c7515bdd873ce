#pragma once
// The engine module's public face: everything the window (ui) and the entry (main) call.
// engine never calls ui. All persistent state lives in files (paths.h) and is read afresh on
// every call; the only state in memory is the single-instance mutex and the locks that keep
// overlapping callers apart.
//
// Error texts of this module are Persian, as the system's own texts are; callers mostly drop them.

#include <windows.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "engine/full_access/elevation.h"
#include "engine/password_change.h"
#include "platform/files.h"
#include "engine/paths.h"

namespace engine {

// Start-up and single instance.
bool EnsureSingleInstance();

// Deployment of the engine application tree into the app folder.
base::Error EnsureExtracted();
std::string EnginePath();

// Support password and locked configuration.
base::Result<std::string> LoadOrCreatePassword();
// A new password of kGeneratedPasswordLength characters from the system's random source.
base::Result<std::string> GeneratePassword();
// A configuration file that exists but cannot be read (held by another program) is waited for
// up to heldFileWait and then reported, never taken for an empty one: nothing is written then.
// An unreadable reload marker is left as it is and not reported.
base::Error ApplyLockedConfig(const std::string& password, bool setPassword,
                              std::chrono::milliseconds heldFileWait = platform::kHeldFileWait);

// Server supervision.
base::Error EnsureServerRunning(const std::string& password);
bool IsServerAlive();
// Whether an EnsureServerRunning call is under way on another thread now.
bool ServerStartInProgress();

// Engine queries.
std::string GetID();
// GetID with the bound on the engine run given; GetID uses the bound of runCapture.
std::string getIDWithin(std::chrono::milliseconds bound);
std::string EngineVersion();

class CaptureInFlight;

// What the footer shows when the engine gives no version.
inline constexpr const char* kVersionFallback = "1.4.9";
// EngineVersion in two halves, so the window can ask while it starts: the engine runs from
// construction and answer() waits for it (the run is collected once; later answers reuse it).
class EngineVersionQuery {
public:
    // bound: how long the engine may take before it is ended and the fallback stands.
    explicit EngineVersionQuery(std::chrono::milliseconds bound = std::chrono::seconds(30));
    ~EngineVersionQuery();
    std::string answer();
    // For a caller that waits in its message loop: the engine's process (null when none runs:
    // answer() then gives the fallback at once) and the tick count at which answer() ends it.
    HANDLE process() const;
    unsigned long long deadline() const;
    // Such a caller keeps the engine's output flowing: takeOutput() when outputReady() (null when
    // no engine runs) is signalled.
    HANDLE outputReady() const;
    void takeOutput();

private:
    std::unique_ptr<CaptureInFlight> run_;  // null when no engine is deployed
};
bool ProbeServer();

// Full-access service: its state for the button, and the elevated runs (each blocks its
// caller until the run has ended or its limit has passed; owner is the window the consent prompt
// belongs to).
// The exported name for isServiceInstalled (service_state.h).
bool IsInstalled();
struct FullAccessState {
    bool installed = false;
    bool running = false;       // SERVICE_RUNNING
    bool updateNeeded = false;  // installed, and its copy or command line is not this launcher's
};
FullAccessState GetFullAccessState();
ElevationResult RequestFullAccess(const FullAccessAsk& ask);

// Desktop resources.
std::string EnsureFonts();
std::string EnsureIcon();
std::string EnsureUIAsset(const std::string& name);
void EnsureLogo();
void SetThemeMode(const std::string& mode);
void OpenURL(const std::string& url);

}  // namespace engine
