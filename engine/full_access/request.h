#pragma once
// What a click asks: the full-access run behind RequestFullAccess (engine.h), with the elevation
// passed in so a test can stand in for the elevated program or the prompt. An install or update
// refuses, before any prompt, when the deployed app folder holds no complete engine or the build
// embeds none; once one is done and the service runs, the per-user server ends. Once a removal
// is done, the user's own Desktop loses its TavikDesk tray and uninstaller files, cleaned by the
// unelevated launcher (the elevated run cleans the public Desktop only).
//
// Threading: blocks its caller for the consent prompt and the elevated run; the window calls it
// from a task of its own.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/full_access/elevation.h"

namespace engine {

// The refusal of an install while the deployed app folder holds no complete engine.
inline constexpr std::string_view kErrEngineMissing = "موتور TavikDesk پیدا نشد";

using Elevate = std::function<ElevationResult(const ElevationRequest&)>;
ElevationResult runFullAccess(const FullAccessAsk& ask, const Elevate& elevate);

// Deletes the tray and uninstaller files older installers left on the user's own Desktop (plain
// files only); the paths deleted. Best effort.
std::vector<std::string> RemoveUserDesktopItems();

}  // namespace engine
