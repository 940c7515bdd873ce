// The engine's Windows service through the Service Control Manager API: no sc.exe, no PowerShell.
// Every wait has a limit.

#include <windows.h>

#include <iterator>
#include <vector>

#include "base/deadline.h"
#include "base/utf.h"
#include "base/win_error.h"
#include "engine/full_access/elevated.h"
#include "engine/paths.h"
#include "engine/full_access/secure_dirs.h"
#include "engine/full_access/service_state.h"

namespace engine {
namespace {

// Pause between two looks at the service's state in stop and start. The last pause is cut to what
// is left of the deadline: with 30 ms to go it sleeps 30, not 100.
constexpr DWORD kPollMs = 100;
constexpr wchar_t kLocalSystem[] = L"LocalSystem";
// Windows' own default for a service: SYSTEM may query, start, stop and pause it; Administrators
// all of that and delete and re-secure it; interactive and service logons may only query it (the
// launcher reads its state and command line).
constexpr wchar_t kServiceSddl[] =
    L"D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLOCRRC;;;IU)(A;;CCLCSWLOCRRC;;;SU)";

// Widened once, on first use. The static outlives every call, so its c_str() can go straight to
// the service functions.
const std::wstring& serviceName() {
    static const std::wstring name = base::Widen(ServiceName);
    return name;
}

// On false the thread's last error is still the query's own; callers read it at once, before any
// other call can replace it.
bool queryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS* status) {
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(status), sizeof *status,
                                &needed) != FALSE;
}

// The given words complete the message: "end its process" becomes "the service did not end its
// process in time".
base::Error timeout(const char* what) {
    return base::Error::WithCode(ERROR_SERVICE_REQUEST_TIMEOUT, std::string("the service did not ") + what + " in time");
}

}  // namespace

// Holds only the manager's handle; each other method opens the service itself, with just the
// rights it needs. A caller that will reach configure must pass true, since CreateServiceW needs
// the create right on this handle; stopping and removing do without it.
base::Result<EngineService> EngineService::Connect(bool create) {
    using R = base::Result<EngineService>;
    EngineService out;
    out.scm_.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | (create ? SC_MANAGER_CREATE_SERVICE : 0)));
    if (!out.scm_)
        return R::Fail(base::LastError("the Service Control Manager"));
    return R::Ok(std::move(out));
}

base::Result<ServiceStatus> EngineService::status() const {
    using R = base::Result<ServiceStatus>;
    ServiceStatus out;
    UniqueServiceHandle service(
        OpenServiceW(scm_.get(), serviceName().c_str(), SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
    if (!service) {
        DWORD code = GetLastError();
        // No service is an answer, not a failure: callers must look at exists before they use the
        // other fields.
        if (code == ERROR_SERVICE_DOES_NOT_EXIST)
            return R::Ok(out);
        return R::Fail(base::ErrorFromCode(code, "open the service"));
    }
    out.exists = true;
    SERVICE_STATUS_PROCESS st{};
    if (!queryStatus(service.get(), &st))
        return R::Fail(base::LastError("the service's state"));
    out.state = st.dwCurrentState;
    out.processId = st.dwProcessId;
    DWORD needed = 0;
    // This call is expected to fail: it only reports the size needed, because the strings lie
    // behind the structure in the same buffer. A size still 0 means the query failed for another
    // reason, and config is then never read.
    QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    std::vector<BYTE> buf(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    if (needed == 0 || !QueryServiceConfigW(service.get(), config, needed, &needed))
        return R::Fail(base::LastError("the service's configuration"));
    // The path points into buf, so it is converted before buf goes out of scope.
    if (config->lpBinaryPathName)
        out.commandLine = base::Narrow(config->lpBinaryPathName);
    return R::Ok(std::move(out));
}

// Success means that the service is absent or reports STOPPED. One deadline covers both waits: if
// reaching STOPPED takes 20 s of 30, its process has 10 s left to end.
base::Error EngineService::stop(DWORD waitMs) const {
    UniqueServiceHandle service(OpenServiceW(scm_.get(), serviceName().c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service) {
        DWORD code = GetLastError();
        return code == ERROR_SERVICE_DOES_NOT_EXIST ? base::NoError() : base::ErrorFromCode(code, "open the service");
    }
    const auto deadline = base::Deadline::after(std::chrono::milliseconds(waitMs));
    DWORD pid = 0;
    bool asked = false;
    for (;;) {
        SERVICE_STATUS_PROCESS st{};
        if (!queryStatus(service.get(), &st))
            return base::LastError("the service's state");
        // Kept from an earlier round because a stopped service reports process id 0, and the wait
        // after the loop needs the id it had while running.
        if (st.dwProcessId != 0)
            pid = st.dwProcessId;
        if (st.dwCurrentState == SERVICE_STOPPED)
            break;
        // A service starting up takes no stop yet; one already stopping needs none.
        if (!asked && st.dwCurrentState != SERVICE_START_PENDING && st.dwCurrentState != SERVICE_STOP_PENDING) {
            SERVICE_STATUS ignored{};
            if (ControlService(service.get(), SERVICE_CONTROL_STOP, &ignored)) {
                asked = true;
            } else {
                DWORD code = GetLastError();
                // Both codes mean the state moved on since the query. asked stays false, so the
                // next round looks again and, if need be, repeats the request.
                if (code != ERROR_SERVICE_CANNOT_ACCEPT_CTRL && code != ERROR_SERVICE_NOT_ACTIVE)
                    return base::ErrorFromCode(code, "stop the service");
            }
        }
        // Checked after the query and the request, so even a wait of 0 finds a stopped service
        // stopped and asks a running one to stop.
        if (deadline.expired())
            return timeout("stop");
        Sleep(std::min(kPollMs, deadline.remainingMs()));
    }
    // STOPPED is reported before the process has let go of its files.
    if (pid != 0) {
        // A process that cannot be opened, normally because it has already ended, is not waited
        // for.
        base::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
        if (process && WaitForSingleObject(process.get(), deadline.remainingMs()) == WAIT_TIMEOUT)
            return timeout("end its process");
    }
    return base::NoError();
}

// Creates the service or brings an existing one to the same settings, so it can be repeated. It
// does not start the service, and a failure part way leaves the earlier steps done; undoing them
// is the caller's part.
base::Error EngineService::configure(const std::string& commandLine) const {
    auto wcommand = base::TryWiden(commandLine);
    if (!wcommand)
        return base::Error::WithCode(ERROR_INVALID_NAME, "invalid command line: " + commandLine);
    const std::wstring display = base::Widen(ServiceDisplayName);
    // WRITE_DAC is for replacing the access list below. SERVICE_START is needed because Windows
    // demands it of a handle that sets restart as a failure action.
    constexpr DWORD access =
        SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | WRITE_DAC | SERVICE_START;
    // LocalSystem, as the engine's service runs: named, so that a repair sets it too.
    UniqueServiceHandle service(CreateServiceW(scm_.get(), serviceName().c_str(), display.c_str(), access,
                                               SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                               wcommand->c_str(), nullptr, nullptr, nullptr, kLocalSystem, L""));
    if (!service) {
        DWORD code = GetLastError();
        // Creating first and falling back on this one code leaves no gap between a check and the
        // creation. A service still marked for deletion gives another code and ends here.
        if (code != ERROR_SERVICE_EXISTS)
            return base::ErrorFromCode(code, "create the service");
        // One made by an older launcher runs the engine from the user's profile: point it here.
        service.reset(OpenServiceW(scm_.get(), serviceName().c_str(), access));
        if (!service)
            return base::LastError("open the service");
        // Automatic start also lifts what disable() set. The null arguments leave load order
        // group, tag and dependencies as they were.
        if (!ChangeServiceConfigW(service.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_NO_CHANGE,
                                  wcommand->c_str(), nullptr, nullptr, nullptr, kLocalSystem, L"", display.c_str()))
            return base::LastError("configure the service");
    }
    std::wstring description = base::Widen(kServiceDescription);
    SERVICE_DESCRIPTIONW info{description.data()};
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &info))
        return base::LastError("describe the service");
    // What an older launcher's service may have had is not kept: who may control it, and what
    // runs when it fails (no program, no reboot; restarted twice, a minute apart at most).
    auto sd = securityDescriptorFromSddl(std::wstring(kServiceSddl));
    if (!sd.ok())
        return sd.error;
    // Only the access list is replaced; owner and group stay.
    if (!SetServiceObjectSecurity(service.get(), DACL_SECURITY_INFORMATION, sd.value.get()))
        return base::LastError("secure the service");
    // Delays are in milliseconds: 10 s after the first failure, 60 s after the second. From the
    // third on the last entry applies and nothing is done, until 24 hours without a failure reset
    // the count.
    SC_ACTION actions[] = {{SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 60000}, {SC_ACTION_NONE, 0}};
    wchar_t none[] = L"";
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = 24 * 60 * 60;
    // Null here would leave an earlier message or command in place, so both fields are set.
    failure.lpRebootMsg = none;
    failure.lpCommand = none;
    failure.cActions = static_cast<DWORD>(std::size(actions));
    failure.lpsaActions = actions;
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
        return base::LastError("set the service's failure actions");
    return base::NoError();
}

// Changes the start type only: a running service runs on, but cannot be started again until
// configure sets the type back.
base::Error EngineService::disable() const {
    UniqueServiceHandle service(OpenServiceW(scm_.get(), serviceName().c_str(), SERVICE_CHANGE_CONFIG));
    if (!service) {
        DWORD code = GetLastError();
        return code == ERROR_SERVICE_DOES_NOT_EXIST ? base::NoError() : base::ErrorFromCode(code, "open the service");
    }
    if (!ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr))
        return base::LastError("disable the service");
    return base::NoError();
}

// Returns success only once the service reports RUNNING; one already running counts. Unlike in
// stop, a missing service is an error.
base::Error EngineService::start(DWORD waitMs) const {
    UniqueServiceHandle service(OpenServiceW(scm_.get(), serviceName().c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
    if (!service)
        return base::LastError("open the service");
    const auto deadline = base::Deadline::after(std::chrono::milliseconds(waitMs));
    if (!StartServiceW(service.get(), 0, nullptr)) {
        DWORD code = GetLastError();
        if (code != ERROR_SERVICE_ALREADY_RUNNING)
            return base::ErrorFromCode(code, "start the service");
    }
    for (;;) {
        SERVICE_STATUS_PROCESS st{};
        if (!queryStatus(service.get(), &st))
            return base::LastError("the service's state");
        if (st.dwCurrentState == SERVICE_RUNNING)
            return base::NoError();
        if (st.dwCurrentState == SERVICE_STOPPED) {
            // The service's own exit code tells why it ended, so 5 is reported as access denied. A
            // code of 0 would name no failure, so ERROR_SERVICE_NOT_ACTIVE takes its place.
            DWORD code = st.dwWin32ExitCode != NO_ERROR ? st.dwWin32ExitCode : ERROR_SERVICE_NOT_ACTIVE;
            return base::ErrorFromCode(code, "the service stopped as it started");
        }
        if (deadline.expired())
            return timeout("start");
        Sleep(std::min(kPollMs, deadline.remainingMs()));
    }
}

// Deletion only marks the service: Windows drops it once it has stopped and every handle to it is
// closed. That is why callers stop it first.
base::Error EngineService::remove() const {
    UniqueServiceHandle service(OpenServiceW(scm_.get(), serviceName().c_str(), DELETE));
    if (!service) {
        DWORD code = GetLastError();
        return code == ERROR_SERVICE_DOES_NOT_EXIST ? base::NoError() : base::ErrorFromCode(code, "open the service");
    }
    // Already marked for deletion is the result wanted, so it counts as done.
    if (!DeleteService(service.get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
        return base::LastError("delete the service");
    return base::NoError();
}

}  // namespace engine
