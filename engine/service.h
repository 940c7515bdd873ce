#pragma once
// The engine as a Windows service ("full access"): what the Service Control Manager and the
// protected copy say about it, and the elevated runs that install, update and remove it.
// IsInstalled, GetFullAccessState, Install, Update and Uninstall are declared in engine.h; this
// header holds the pieces the tests and the window need besides.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/elevation.h"
#include "engine/full_access.h"

namespace engine {

inline constexpr std::string_view ServiceName = "TavikDesk";
inline constexpr std::string_view ServiceDisplayName = "TavikDesk Service";

// The refusal of an install while the deployed app folder holds no complete engine.
inline constexpr std::string_view kErrEngineMissing = "موتور TavikDesk پیدا نشد";

// Whether the service exists, and whether it reports SERVICE_RUNNING, asked of the Service
// Control Manager (no child process).
bool isServiceInstalled();

// Deletes the tray and uninstaller files older installers left on the user's own Desktop (plain
// files only); the paths deleted. Best effort.
std::vector<std::string> RemoveUserDesktopItems();
bool isServiceRunning();

// The command line the service must have: the protected copy's engine in double quotes, then
// " --service". "" when Windows cannot tell where Program Files is.
std::string protectedServiceCommand();

// Whether an installed service needs the update: the protected copy's stamp is missing, or it is
// not the launcher's own and not of a newer launcher (CompareCopyStamp), or the stamp is the
// launcher's own and the command line is not exactly `want` (a service of an older launcher runs
// the engine in the user's profile). `copyStamp` is nullopt when the stamp file does
// not exist; a stamp that could not be read is not passed as missing.
bool fullAccessUpdateNeeded(const std::optional<std::string>& copyStamp, std::string_view launcherStamp,
                            std::string_view serviceCommand, std::string_view wantCommand);

// The full-access run behind RequestFullAccess, with the elevation passed in so a test can stand
// in for the elevated program or the prompt. Install and Update refuse, before
// any prompt, when the deployed app folder holds no complete engine; once one is done and the
// service runs, the per-user server ends.
// Once a removal is done, the user's own Desktop loses its TavikDesk tray and uninstaller files,
// cleaned by the unelevated launcher (the elevated run cleans the public Desktop only).
using Elevate = std::function<ElevationResult(const ElevationRequest&)>;
ElevationResult runFullAccess(const FullAccessAsk& ask, const Elevate& elevate);

}  // namespace engine
