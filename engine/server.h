#pragma once
// Server supervision beyond engine.h (EnsureServerRunning, IsServerAlive): the steps behind
// them, exposed for tests.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

// Pause after stopping a server before starting a new one, deadline for a started server to
// be seen alive, and the period of the checks within it.
inline constexpr std::chrono::milliseconds kServerStopPause{500};
inline constexpr std::chrono::milliseconds kServerStartDeadline{8000};
inline constexpr std::chrono::milliseconds kServerCheckPeriod{400};

// Finds a running TavikDesk.exe server wherever it was started from (the service's included).
inline constexpr const char* kFindServerScript =
    "$p = Get-CimInstance Win32_Process -Filter \"name='TavikDesk.exe'\" | Where-Object { $_.CommandLine -match '--server' } | Select-Object -First 1 -ExpandProperty ProcessId; if ($p) { Write-Output $p }";

bool IsOurServerAlive();
// The PID the PowerShell query printed, 0 when it printed nothing usable.
int64_t findOurServerPID();
// The query's output as a PID: trimmed, an optionally signed decimal integer, else 0.
int64_t parseFoundPID(std::string_view output);
// Ends every engine process started from the app folder, the server included.
void stopOurServerProcess();
// LOCALAPPDATA\rustdesk\rustdesk.exe, which an older launcher renamed with ".tavik_disabled".
std::string legacyRustDeskPath();
void restoreLegacyRustDeskBinary();

}  // namespace engine
