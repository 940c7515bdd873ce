#pragma once
// The engine module's public face: everything the window (ui) and the entry (main) call.
// engine never calls ui. All persistent state lives in files (paths.h) and is read afresh on
// every call; the only state in memory is the single-instance mutex and the locks that keep
// overlapping callers apart.
//
// Error texts of this module are Persian, as the system's own texts are; callers mostly drop them.

#include <memory>
#include <string>

#include "base/result.h"
#include "engine/paths.h"

namespace engine {

// Start-up and single instance.
bool EnsureSingleInstance();

// Deployment of the engine application tree into the app folder.
base::Error EnsureExtracted();
std::string EnginePath();

// Support password and locked configuration.
base::Result<std::string> LoadOrCreatePassword();
base::Error ApplyLockedConfig(const std::string& password, bool setPassword);

// Server supervision.
base::Error EnsureServerRunning(const std::string& password);
bool IsServerAlive();
// Whether an EnsureServerRunning call is under way on another thread now.
bool ServerStartInProgress();

// Engine queries.
std::string GetID();
std::string EngineVersion();

class CaptureInFlight;

// EngineVersion in two halves, so the window can ask while it starts: the engine runs from
// construction and answer() waits for it (the run is collected once; later answers reuse it).
class EngineVersionQuery {
public:
    EngineVersionQuery();
    ~EngineVersionQuery();
    std::string answer();

private:
    std::unique_ptr<CaptureInFlight> run_;  // null when no engine is deployed
};
bool ProbeServer();

// Full-access service.
bool IsInstalled();

// IsInstalled in two halves, as EngineVersionQuery.
class ServiceStateQuery {
public:
    ServiceStateQuery();
    ~ServiceStateQuery();
    bool answer();

private:
    std::unique_ptr<CaptureInFlight> run_;
};
base::Error Install(const std::string& password);
base::Error Uninstall();

// Desktop resources.
std::string EnsureFonts();
std::string EnsureIcon();
std::string EnsureUIAsset(const std::string& name);
void EnsureLogo();
void SetThemeMode(const std::string& mode);
void OpenURL(const std::string& url);

}  // namespace engine
