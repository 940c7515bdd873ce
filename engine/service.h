#pragma once
// The engine as a Windows service ("full access"): the service query and the two elevated
// PowerShell scripts that create and delete it. IsInstalled, Install and Uninstall are
// declared in engine.h; this header holds the pieces the tests and the window need besides.

#include <string>
#include <string_view>

#include "base/result.h"

namespace engine {

inline constexpr std::string_view ServiceName = "TavikDesk";
inline constexpr std::string_view ServiceDisplayName = "TavikDesk Service";

// The text in PowerShell single quotes, every single quote doubled: the ASCII one and the four
// typographic ones PowerShell takes for it (U+2018 to U+201B).
std::string powershellSingleQuoted(std::string_view text);

// The scripts, filled and quoted; lines joined by "\n", ending with one.
std::string installScript(std::string_view enginePath);
std::string uninstallScript();

// The script as PowerShell's -EncodedCommand takes it: UTF-16LE, Base64.
std::string encodePowerShellCommand(std::string_view script);

// The command the outer, unelevated PowerShell runs: Start-Process of an elevated PowerShell
// that gets the script itself, encoded, on its command line.
std::string elevatedStartCommand(std::string_view script);

// Whether the service exists, asked of the Service Control Manager (no child process).
bool isServiceInstalled();
// Blocks until the elevated PowerShell has ended; an error when the user declined the UAC
// prompt or PowerShell could not run. The script's own exit status does not come back.
base::Error runElevatedScript(std::string_view script);

}  // namespace engine
