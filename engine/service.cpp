// Threading: the state queries run on any thread (the UI thread included: the Service Control
// Manager and one small file, no child process), one at a time in the process. Install, Update
// and Uninstall block their caller for the consent prompt and the elevated run; the window calls
// them from a task of their own.

#include "engine/service.h"

#include <mutex>

#include "base/handles.h"
#include "base/utf.h"
#include "engine/deploy.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "engine/paths.h"
#include "engine/resources.h"
#include "engine/server.h"

namespace engine {
namespace {

struct ScHandleTraits {
    static SC_HANDLE invalid() noexcept { return nullptr; }
    static void close(SC_HANDLE h) noexcept { CloseServiceHandle(h); }
};
using UniqueScHandle = base::UniqueAny<SC_HANDLE, ScHandleTraits>;

// Held while this process talks to the Service Control Manager. Under Wine 8, two threads of one
// process asking at once (the window's and the refresh loop's) left a service that was deleted
// meanwhile in place until this process ended; one question at a time costs a few milliseconds.
std::mutex& scmMutex() {
    static std::mutex mu;
    return mu;
}

// Older launchers ran an elevated script from this file; one left by a run that was killed
// half-way must not linger in the profile.
std::string legacyScriptPath() { return platform::JoinPath({RootDir(), "elevate-task.ps1"}); }

// The service's command line; nullopt when it cannot be asked (the right is missing).
std::optional<std::string> serviceCommand(SC_HANDLE service) {
    DWORD needed = 0;
    if (QueryServiceConfigW(service, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
        return std::nullopt;
    std::string buffer(needed, '\0');
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, needed, &needed))
        return std::nullopt;
    return config->lpBinaryPathName ? base::Narrow(config->lpBinaryPathName) : std::string();
}

}  // namespace

bool isServiceInstalled() {
    // Asked of the Service Control Manager itself, not of sc.exe (a child process costs as much as
    // a window under Wine): the service exists exactly when it opens for a status query and
    // answers one.
    std::lock_guard lock(scmMutex());
    UniqueScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm)
        return false;
    std::wstring name = base::Widen(ServiceName);
    UniqueScHandle service(OpenServiceW(scm.get(), name.c_str(), SERVICE_QUERY_STATUS));
    if (!service)
        return false;
    SERVICE_STATUS status{};
    return QueryServiceStatus(service.get(), &status) != FALSE;
}

bool IsInstalled() { return isServiceInstalled(); }

bool isServiceRunning() {
    std::lock_guard lock(scmMutex());
    UniqueScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm)
        return false;
    std::wstring name = base::Widen(ServiceName);
    UniqueScHandle service(OpenServiceW(scm.get(), name.c_str(), SERVICE_QUERY_STATUS));
    SERVICE_STATUS status{};
    return service && QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_RUNNING;
}

std::string protectedServiceCommand() {
    const std::string app = ProtectedAppDir();
    if (app.empty())
        return std::string();
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) about "\"" + std::string.
    std::string command = "\"";
    command += platform::JoinPath({app, "TavikDesk.exe"});
    command += "\" --service";
    return command;
}

bool fullAccessUpdateNeeded(const std::optional<std::string>& copyStamp, std::string_view launcherStamp,
                            std::string_view serviceCommand, std::string_view wantCommand) {
    if (!copyStamp)
        return true;
    const std::string stamp = base::TrimSpace(*copyStamp);
    if (stamp == launcherStamp)
        return serviceCommand != wantCommand;
    // Never backwards: a copy of a newer launcher is current for an older one, which offers the
    // removal (and whose elevated run would refuse to replace it anyway). The same version with
    // another archive, an older or an unreadable stamp all take this launcher's copy.
    return CompareCopyStamp(stamp, launcherStamp) != CopyAge::Newer;
}

FullAccessState GetFullAccessState() {
    FullAccessState state;
    std::unique_lock lock(scmMutex());
    UniqueScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm)
        return state;
    std::wstring name = base::Widen(ServiceName);
    // Both rights are the ones a service grants every interactive user by default; the state
    // alone is still asked when the configuration is not open to us.
    UniqueScHandle service(OpenServiceW(scm.get(), name.c_str(), SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
    if (!service)
        service.reset(OpenServiceW(scm.get(), name.c_str(), SERVICE_QUERY_STATUS));
    SERVICE_STATUS status{};
    if (!service || !QueryServiceStatus(service.get(), &status))
        return state;
    state.installed = true;
    state.running = status.dwCurrentState == SERVICE_RUNNING;

    const std::optional<std::string> command = serviceCommand(service.get());
    service.reset();
    scm.reset();
    lock.unlock();
    const std::string want = protectedServiceCommand();
    const std::string stampPath = ProtectedStampPath();
    if (!command || want.empty() || stampPath.empty())
        return state;  // nothing to compare with: no update is offered on a guess
    // Not waited for: this runs on the window's thread, and a stamp a scanner holds now is asked
    // again at the next refresh.
    auto stamp = platform::ReadFileIfExists(stampPath, std::chrono::milliseconds(0));
    if (!stamp.ok())
        return state;
    state.updateNeeded = fullAccessUpdateNeeded(stamp.value, FullAccessCopyStamp(), *command, want);
    return state;
}

ElevationResult runFullAccess(const FullAccessAsk& ask, const Elevate& elevate) {
    (void)platform::RemoveFile(legacyScriptPath());  // best effort
    const FullAccessVerb verb = ask.verb;
    if (verb != FullAccessVerb::Remove) {
        (void)ApplyLockedConfig(ask.password, true);
        // The service's copy is made from this launcher's own engine only: never from the
        // runtime\rustdesk.exe fallback, a file nobody deploys, which anyone could have put there.
        if (!appLooksComplete(appDir()))
            return ElevationResult{ElevationOutcome::Failed, ERROR_FILE_NOT_FOUND, std::string(kErrEngineMissing), "check"};
        // A build without an embedded archive offers no full access: said before any prompt.
        if (EngineArchiveResource().size() < kDeploySizeThreshold)
            return ElevationResult{ElevationOutcome::Failed, kFullAccessNoEmbeddedEngine, std::string(kErrEngineMissing),
                                   "check"};
    }
    ElevationRequest request;
    request.verb = verb;
    request.owner = ask.owner;
    if (verb != FullAccessVerb::Remove) {
        request.password = ask.password;
        request.passwordMark = ask.passwordMark;
    }
    ElevationResult result = elevate(request);
    // The service's engine starts its own server; ours would be a second one.
    if (result.outcome == ElevationOutcome::Done && verb != FullAccessVerb::Remove)
        stopOwnServerForService();
    // The user's own Desktop is the user's to clean, not the elevated run's.
    if (result.outcome == ElevationOutcome::Done && verb == FullAccessVerb::Remove)
        (void)RemoveUserDesktopItems();
    return result;
}

ElevationResult RequestFullAccess(const FullAccessAsk& ask) { return runFullAccess(ask, RunElevated); }

}  // namespace engine
