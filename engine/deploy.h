#pragma once
// Deployment of the engine application tree into the app folder, from a sidecar "app" folder
// beside the launcher or from the engine archive compiled into it. The public entry points
// (EnsureExtracted, EnginePath) are in engine.h; these are the steps behind them, declared
// here for the tests.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace engine {

// Archives and core libraries below this size count as absent.
inline constexpr uint64_t kDeploySizeThreshold = 1000000;

std::string appDir();
std::string sidecarAppDir();
// LauncherVersion, a colon and the archive length in decimal.
std::string embeddedAppStamp(uint64_t archiveLength);

bool appLooksComplete(const std::string& dir);
base::Error EnsureSidecarApp();
bool sidecarAppNewer(const std::string& src, const std::string& dst);
base::Error copyDir(const std::string& src, const std::string& dst);
base::Error EnsureEmbeddedApp();
base::Error extractZipBytes(std::span<const uint8_t> archive, const std::string& dest);
// What stopOurFlutterApp matches image paths against: LOCALAPPDATA as it stands, then
// "\TavikDesk\app".
std::string stopFolder();
// Ends every engine process (TavikDesk.exe, rustdesk.exe) whose image path contains
// stopFolder(), and returns once they are gone (engine_processes.h).
void stopOurFlutterApp();
void repairCoreDll();

// The same steps over given folders or a given archive, so tests need not plant a sidecar
// beside the test program or compile an archive into it.
base::Error ensureSidecarApp(const std::string& sidecar, const std::string& app);
base::Error ensureEmbeddedAppFrom(std::span<const uint8_t> archive);
base::Error ensureExtractedFrom(std::span<const uint8_t> archive);

// Where an archive entry may be written: the entry name cleaned and joined to `dest`, or
// nothing when the entry must be skipped (it cleans to "." or climbs out with "..", is
// absolute or rooted, carries a drive, UNC or device prefix, a colon (an NTFS alternate data
// stream) or a NUL, names a reserved device such as CON or COM1, has an element that ends in a dot
// or a space (Windows would change or refuse it), or resolves outside `dest`).
std::optional<std::string> entryTargetPath(const std::string& dest, std::string_view name);

// A key under which two paths are the same file on a case-insensitive file system; two
// entries with one key are extracted once, the later one winning.
std::wstring fileKey(const std::string& path);

}  // namespace engine
