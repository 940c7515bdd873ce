#pragma once
// The engine server's PID file and process checks.

#include <cstdint>
#include <string>

namespace engine {

void writeServerPID(int64_t pid);
int64_t readServerPID();
bool isPIDRunning(int64_t pid);
// Full path of the process's executable, "" when it cannot be opened or queried.
std::string processImageName(uint32_t pid);

}  // namespace engine
