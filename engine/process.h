#pragma once
// The one audited way to start a child process: command-line quoting, program resolution
// (system tools only from the system folder), window flags, working folder, bounded waits and
// capped output capture.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"

namespace engine {

using Args = std::vector<std::string>;

struct RunOutput {
    std::string output;  // stdout and stderr together, in the order written
    base::Error error;   // start failure, non-zero exit code, or time-out
};

struct RunLimits {
    // How long to wait before the child is ended; zero waits without bound (only for the
    // elevated full-access run, which waits for a person at the UAC prompt).
    std::chrono::milliseconds timeout{30000};
    size_t maxOutput = 1 << 20;  // bytes kept; the rest is read and dropped
};

// Builds a command line by the rules CommandLineToArgvW and the C runtime parse: the program
// and each argument, quoted where needed (empty, spaces, tabs, quotes, trailing backslashes).
std::wstring BuildCommandLine(const std::wstring& program, const std::vector<std::wstring>& args);

// The program that a name stands for: "powershell", "sc" and "cmd" become the system's own
// copies, never a file from the launcher's or the current folder. Anything else is returned
// as given.
std::string ResolveProgram(const std::string& exe);

base::Error startProcess(const std::string& exe, const Args& args, bool recordPID);
base::Error startHidden(const std::string& exe, const Args& args);
RunOutput runCapture(const std::string& exe, const Args& args);
RunOutput runCaptureWith(const std::string& exe, const Args& args, const RunLimits& limits);
RunOutput runHidden(const std::string& exe, const Args& args);

}  // namespace engine
