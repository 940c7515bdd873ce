#include "engine/full_access/service_state.h"

#include <mutex>

#include "base/handles.h"
#include "base/utf.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "platform/path.h"

namespace engine {
namespace {

// Held while this process talks to the Service Control Manager. Under Wine 8, two threads of one
// process asking at once (the window's and the refresh loop's) left a service that was deleted
// meanwhile in place until this process ended; one question at a time costs a few milliseconds.
std::mutex& scmMutex() {
    static std::mutex mu;
    return mu;
}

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
    UniqueServiceHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm)
        return false;
    std::wstring name = base::Widen(ServiceName);
    UniqueServiceHandle service(OpenServiceW(scm.get(), name.c_str(), SERVICE_QUERY_STATUS));
    if (!service)
        return false;
    SERVICE_STATUS status{};
    return QueryServiceStatus(service.get(), &status) != FALSE;
}

bool IsInstalled() { return isServiceInstalled(); }

bool isServiceRunning() {
    std::lock_guard lock(scmMutex());
    UniqueServiceHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm)
        return false;
    std::wstring name = base::Widen(ServiceName);
    UniqueServiceHandle service(OpenServiceW(scm.get(), name.c_str(), SERVICE_QUERY_STATUS));
    SERVICE_STATUS status{};
    return service && QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_RUNNING;
}

std::string serviceCommandLine(const std::string& appDir) {
    // Appended piece by piece: GCC 12 takes `"\"" + path` for an overlapping copy (-Wrestrict).
    std::string out = "\"";
    out += platform::JoinPath({appDir, "TavikDesk.exe"});
    out += "\" --service";
    return out;
}

std::string protectedServiceCommand() {
    const std::string app = ProtectedAppDir();
    return app.empty() ? std::string() : serviceCommandLine(app);
}

bool sameServiceCommand(std::string_view a, std::string_view b) {
    std::wstring wa = base::Widen(a), wb = base::Widen(b);
    return wa.size() == wb.size() && CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                                                          static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

bool fullAccessUpdateNeeded(const std::optional<std::string>& copyStamp, std::string_view launcherStamp,
                            std::string_view serviceCommand, std::string_view wantCommand) {
    if (!copyStamp)
        return true;
    const std::string stamp = base::TrimSpace(*copyStamp);
    if (stamp == launcherStamp)
        return !sameServiceCommand(serviceCommand, wantCommand);
    // Never backwards: a copy of a newer launcher is current for an older one, which offers the
    // removal (and whose elevated run would refuse to replace it anyway). The same version with
    // another archive, an older or an unreadable stamp all take this launcher's copy.
    return CompareCopyStamp(stamp, launcherStamp) != CopyAge::Newer;
}

FullAccessState GetFullAccessState() {
    FullAccessState state;
    std::unique_lock lock(scmMutex());
    UniqueServiceHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm)
        return state;
    std::wstring name = base::Widen(ServiceName);
    // Both rights are the ones a service grants every interactive user by default; the state
    // alone is still asked when the configuration is not open to us.
    UniqueServiceHandle service(OpenServiceW(scm.get(), name.c_str(), SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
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

}  // namespace engine
