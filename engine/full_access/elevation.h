#pragma once
// The launcher asking for full access: its own executable started elevated with one fixed verb
// (the consent prompt names the maker's signed program), the support password handed over
// through a pipe only that process may read, and the run's end turned into an outcome.
//
// Threading: RunElevated blocks its caller for the consent prompt and the elevated run; the
// window calls it from a task of its own, never from the UI thread. It initialises COM on the
// calling thread for the length of the call.

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <functional>
#include <string>

#include "engine/full_access/full_access.h"

namespace engine {

// How long the elevated run may take to connect to the password pipe: it does so first thing,
// but an 80 MB executable is read (and scanned) before it runs.
inline constexpr std::chrono::milliseconds kElevatedConnectLimit{30000};
// How long it may take in all, from its start: stopping a running service (up to 30 s until
// STOPPED), writing the protected copy of an engine of about 81 MB (seconds on an SSD, over a
// minute on a slow disk with a scanner opening every file), the service's configuration, and the
// start until RUNNING (up to 30 s). Beyond this the button comes back; the run may still end.
inline constexpr std::chrono::milliseconds kElevatedRunLimit{180000};

enum class ElevationOutcome {
    Done,      // the elevated run ended with code 0
    Declined,  // the consent prompt was declined: the start failed with ERROR_CANCELLED
    Failed,    // the start or the run failed: code and reason say why
    TimedOut,  // the run did not end within the limit
};

struct ElevationResult {
    ElevationOutcome outcome = ElevationOutcome::Failed;
    DWORD code = 0;      // the Win32 error code, for Failed
    std::string reason;  // readable, for Failed and TimedOut
    // Where it ended, for the failure record: "check" (before any prompt), "start" (the elevated
    // start), "pipe", "run" (the elevated run's own exit code), "wait" (the limit passed).
    std::string step;
};

// What a click asks of the elevated run: its verb, the password it locks the service to (none for
// a removal), a new password's change mark (full_access.h; "" else), and the prompt's window.
struct FullAccessAsk {
    FullAccessVerb verb = FullAccessVerb::Install;
    std::string password;
    std::string passwordMark;
    HWND owner = nullptr;
};

struct ElevationRequest {
    FullAccessVerb verb = FullAccessVerb::Install;
    // The window that owns the consent prompt, so it comes to the front.
    HWND owner = nullptr;
    std::string password;
    // A new password's change mark ("" else): sent after the password and a line break.
    std::string passwordMark;
    std::chrono::milliseconds connectLimit = kElevatedConnectLimit;
    std::chrono::milliseconds runLimit = kElevatedRunLimit;
    // The program started elevated: "" for this executable. Only tests name another.
    std::string program;
    // ShellExecuteExW, unless a test stands in for it (a declined prompt, a recorded start).
    std::function<BOOL(SHELLEXECUTEINFOW*)> shellExecute;
};

// "--full-access <verb>": all that the elevated run gets from the unelevated side.
std::wstring ElevatedParameters(FullAccessVerb verb);

ElevationResult RunElevated(const ElevationRequest& request);

}  // namespace engine
