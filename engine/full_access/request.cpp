#include "engine/full_access/request.h"

#include "engine/deploy.h"
#include "engine/engine.h"
#include "engine/paths.h"
#include "engine/resources.h"
#include "engine/server.h"
#include "platform/files.h"
#include "platform/path.h"

namespace engine {
namespace {

// Older launchers ran an elevated script from this file; one left by a run that was killed
// half-way must not linger in the profile.
std::string legacyScriptPath() { return platform::JoinPath({RootDir(), "elevate-task.ps1"}); }

}  // namespace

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
