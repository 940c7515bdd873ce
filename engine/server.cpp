// Server supervision: keeps one engine server ("--server") running, restarts it when the
// password on disk is newer than the one it loaded, and remembers its PID in server.pid.
//
// Threading: EnsureServerRunning runs on background tasks only (the start-up task and the
// refresh loop, possibly at once). The whole call is serialised in the process, so a second
// caller waits and then finds the first caller's server alive instead of starting another; the
// refresh loop asks ServerStartInProgress first and leaves a start under way to its caller.
//
// While the engine's Windows service runs, its own server in the user's session is the one
// server (the engine allows one at a time): no per-user server is started, and the service's
// counts as alive without being looked for, since a standard user may not be able to open it.

#include "engine/server.h"

#include <mutex>
#include <thread>

#include "base/deadline.h"
#include "engine/deploy.h"
#include "engine/engine.h"
#include "engine/engine_processes.h"
#include "platform/files.h"
#include "engine/password.h"
#include "engine/paths.h"
#include "engine/process.h"
#include "engine/full_access/service_state.h"
#include "engine/win_util.h"

namespace engine {
namespace {

std::mutex& supervisionMutex() {
    static std::mutex mu;
    return mu;
}

}  // namespace

int64_t findOurServerPID() {
    // The first found that is an engine: the search also matches a launcher whose path holds
    // "--server", and one listed before the real server must not hide it.
    for (uint32_t pid : findServerProcesses().servers)
        if (isEngineProcessRunning(pid))
            return pid;
    return 0;
}

bool IsOurServerAlive() {
    if (isServiceRunning())
        return true;
    // A recorded PID may have been handed to another program since: it counts only as an engine.
    if (isEngineProcessRunning(readServerPID()))
        return true;
    // Unreadable candidates are not taken for a server (they may be another user's launcher).
    int64_t pid = findOurServerPID();
    if (pid <= 0)
        return false;
    writeServerPID(pid);
    return true;
}

bool IsServerAlive() { return IsOurServerAlive(); }

std::string legacyRustDeskPath() { return platform::JoinPath({platform::Getenv("LOCALAPPDATA"), "rustdesk", "rustdesk.exe"}); }

void restoreLegacyRustDeskBinary() {
    std::string path = legacyRustDeskPath();
    std::string disabled = path + ".tavik_disabled";
    if (!platform::PathExists(path) && platform::PathExists(disabled))
        (void)platform::RenamePath(disabled, path);  // best effort
}

bool ServerStartInProgress() {
    // try_lock may fail spuriously; a caller that skips a round for it tries again next round.
    std::unique_lock<std::mutex> lock(supervisionMutex(), std::try_to_lock);
    return !lock.owns_lock();
}

void stopOwnServerForService() {
    // Held apart from EnsureServerRunning: a start under way finishes first, then goes.
    std::lock_guard<std::mutex> lock(supervisionMutex());
    if (isServiceRunning())
        stopOurFlutterApp();
}

base::Error EnsureServerRunning(const std::string& password) {
    std::lock_guard<std::mutex> lock(supervisionMutex());
    if (auto err = ApplyLockedConfig(password, true))
        return err;
    if (auto err = EnsureExtracted())
        return err;
    restoreLegacyRustDeskBinary();
    // The user's engine stays deployed and locked for the button; only the server is the service's.
    if (isServiceRunning())
        return base::NoError();
    bool reload = passwordNeedsServerReload(password);
    if (IsOurServerAlive() && !reload)
        return base::NoError();
    if (IsOurServerAlive() && reload) {
        stopOurFlutterApp();
        std::this_thread::sleep_for(kServerStopPause);
    }
    if (auto err = startHidden(EnginePath(), {"--server"}))
        return err;
    // Each check comes a period after the previous step, the start included: a server that
    // ends at once is still alive at the instant after CreateProcess returns, and must not be
    // taken for one that came up and loaded the password.
    const auto deadline = base::Deadline::after(kServerStartDeadline);
    while (!deadline.expired()) {
        std::this_thread::sleep_for(kServerCheckPeriod);
        if (IsOurServerAlive())
            break;
    }
    if (IsOurServerAlive())
        markPasswordLoaded(password);
    // A server not seen alive is no error: the marker still asks for a reload, so the next call
    // starts it again.
    return base::NoError();
}

}  // namespace engine
