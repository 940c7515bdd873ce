#pragma once
// The engine server's PID file and process checks.

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

void writeServerPID(int64_t pid);
// The PID file's content: trimmed, a decimal number that fits 64 bits, else 0.
int64_t ParsePID(std::string_view text);
int64_t readServerPID();
bool isPIDRunning(int64_t pid);
// Full path of the process's executable, "" when it cannot be opened or queried.
std::string processImageName(uint32_t pid);

// Whether an executable path is a launcher: named TavikDesk.exe and not the engine's copy of
// that name inside an app folder.
bool isLauncherImage(std::string_view imagePath);
// Whether an executable path is the engine: TavikDesk.exe inside an app folder.
bool isEngineImage(std::string_view imagePath);
// Whether pid names a running engine process. A PID outlives its process (a reboot, a crash)
// and Windows hands the number to other programs; only the image tells them apart.
bool isEngineProcessRunning(int64_t pid);

}  // namespace engine
