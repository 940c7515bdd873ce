#pragma once
// The engine's Windows service as the window and supervision see it: whether it is there and
// runs, and whether its copy is this launcher's. Asked of the Service Control Manager (no child
// process) and of the protected copy's stamp. GetFullAccessState is declared in engine.h.
//
// Threading: any thread (the UI thread included), one question at a time in the process.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/handles.h"
#include "engine/full_access/full_access.h"

namespace engine {

inline constexpr std::string_view ServiceName = "TavikDesk";
inline constexpr std::string_view ServiceDisplayName = "TavikDesk Service";

struct ServiceHandleTraits {
    static SC_HANDLE invalid() noexcept { return nullptr; }
    static void close(SC_HANDLE h) noexcept { CloseServiceHandle(h); }
};
using UniqueServiceHandle = base::UniqueAny<SC_HANDLE, ServiceHandleTraits>;

// Whether the service exists, and whether it reports SERVICE_RUNNING.
bool isServiceInstalled();
bool isServiceRunning();

// The service's command line for the copy in appDir: the engine in double quotes, then
// " --service".
std::string serviceCommandLine(const std::string& appDir);
// The command line the service must have: serviceCommandLine of the protected copy. "" when
// Windows cannot tell where Program Files is.
std::string protectedServiceCommand();
// Whether two service command lines are the same, as Windows compares paths: without regard to case.
bool sameServiceCommand(std::string_view a, std::string_view b);

// Whether an installed service needs the update: the protected copy's stamp is missing, or it is
// not the launcher's own and not of a newer launcher (CompareCopyStamp), or the stamp is the
// launcher's own and the command line is not `want` (a service of an older launcher runs the
// engine in the user's profile). `copyStamp` is nullopt when the stamp file does not exist; a
// stamp that could not be read is not passed as missing.
bool fullAccessUpdateNeeded(const std::optional<std::string>& copyStamp, std::string_view launcherStamp,
                            std::string_view serviceCommand, std::string_view wantCommand);

}  // namespace engine
