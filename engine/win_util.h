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

}  // namespace engine
