#pragma once
// The one audited way to start a child process: command-line quoting, program resolution
// (system tools only from the system folder), window flags, working folder, bounded waits and
// capped output capture.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/handles.h"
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

// runCaptureWith in two halves, so a question can run while the caller does other work: the
// child starts here and finish() collects it, with the time-out counted from the start. Output
// beyond the pipe's 64 KiB buffer waits in the child until finish() reads it.
class CaptureInFlight {
public:
    CaptureInFlight(const std::string& exe, const Args& args, const RunLimits& limits = RunLimits{});
    ~CaptureInFlight();  // a run nobody collected is collected here (bounded, result dropped)
    CaptureInFlight(const CaptureInFlight&) = delete;
    CaptureInFlight& operator=(const CaptureInFlight&) = delete;

    // The first call waits and collects; later calls return the same result.
    const RunOutput& finish();
    // For a caller that waits elsewhere (a message loop): the child's process handle, null when it
    // did not start, and the tick count (GetTickCount64) past which finish() ends it, 0 for none.
    HANDLE process() const;
    unsigned long long deadline() const;
    // Such a caller must also keep the pipe flowing, or a child that writes more than the pipe
    // holds never ends: when outputReady() (null when there is no pipe) is signalled, takeOutput()
    // collects what has come without waiting, and leaves the next read pending.
    HANDLE outputReady() const;
    void takeOutput();

    struct State;

private:
    std::unique_ptr<State> state_;
};

RunOutput runCaptureWith(const std::string& exe, const Args& args, const RunLimits& limits);

// The capture pipe of one child, exposed for tests: both ends are made non-inheritable.
struct CapturePipe {
    base::UniqueFile read;   // overlapped, ours
    base::UniqueFile write;  // the child's stdout and stderr
};
base::Result<CapturePipe> makeCapturePipe();
RunOutput runHidden(const std::string& exe, const Args& args);

}  // namespace engine
