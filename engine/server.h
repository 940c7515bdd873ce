#pragma once
// Server supervision beyond engine.h (EnsureServerRunning, IsServerAlive): the steps behind
// them, for the engine's own sources (full access ends the per-user server) and the tests.

#include <chrono>
#include <cstdint>
#include <string>

namespace engine {

// Pause after stopping a server before starting a new one, deadline for a started server to
// be seen alive, and the period of the checks within it.
inline constexpr std::chrono::milliseconds kServerStopPause{500};
inline constexpr std::chrono::milliseconds kServerStartDeadline{8000};
inline constexpr std::chrono::milliseconds kServerCheckPeriod{400};

// True while the engine's service runs (its own server counts, found or not), or when server.pid
// names a running engine, or else when the first TavikDesk.exe whose command line holds
// "--server" is one (its id is then recorded). Candidates whose command line cannot be read
// (findServerProcesses' `unreadable`: another user's, or the service's as a standard user sees
// it) count as no server here.
bool IsOurServerAlive();
// The first running TavikDesk.exe whose command line holds "--server", wherever it was started
// from (the service's included, where it can be read); 0 for none. The whole answer, unreadable
// candidates included, is findServerProcesses() in engine_processes.h.
int64_t findOurServerPID();
// Once full access is installed: the per-user server ends while the service runs, held apart
// from EnsureServerRunning.
void stopOwnServerForService();
// LOCALAPPDATA\rustdesk\rustdesk.exe, which an older launcher renamed with ".tavik_disabled".
std::string legacyRustDeskPath();
void restoreLegacyRustDeskBinary();

}  // namespace engine
