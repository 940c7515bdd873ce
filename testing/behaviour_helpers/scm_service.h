#pragma once
// Test-side access to the Service Control Manager: make, query and delete a service directly,
// so a test can set up "removed by other means" and always clean up what it created.

#include <windows.h>

#include <string>

namespace behaviour {

struct ScHandle {
    SC_HANDLE h = nullptr;
    explicit ScHandle(SC_HANDLE v) : h(v) {}
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    ~ScHandle() {
        if (h)
            CloseServiceHandle(h);
    }
};

inline bool ServiceExists(const wchar_t* name) {
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm.h)
        return false;
    ScHandle svc(OpenServiceW(scm.h, name, SERVICE_QUERY_STATUS));
    return svc.h != nullptr;
}

// Waits, within waitMs, for the service to report `state`: told by the Service Control Manager
// (NotifyServiceStatusChange), not polled. True when it does.
inline bool WaitForServiceState(SC_HANDLE svc, DWORD state, DWORD waitMs) {
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    for (;;) {
        SERVICE_STATUS st{};
        if (!QueryServiceStatus(svc, &st))
            return false;
        if (st.dwCurrentState == state)
            return true;
        SERVICE_NOTIFYW notify{};
        notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
        notify.pfnNotifyCallback = [](void*) {};
        const DWORD mask = SERVICE_NOTIFY_STOPPED | SERVICE_NOTIFY_START_PENDING | SERVICE_NOTIFY_STOP_PENDING |
                           SERVICE_NOTIFY_RUNNING | SERVICE_NOTIFY_CONTINUE_PENDING | SERVICE_NOTIFY_PAUSE_PENDING |
                           SERVICE_NOTIFY_PAUSED;
        if (NotifyServiceStatusChangeW(svc, mask, &notify) != ERROR_SUCCESS)
            return false;
        const ULONGLONG now = GetTickCount64();
        // The callback comes as an APC: an alertable wait returns once it ran.
        if (now >= deadline || SleepEx(static_cast<DWORD>(deadline - now), TRUE) != WAIT_IO_COMPLETION)
            return false;
        if (notify.ServiceStatus.dwCurrentState == state)
            return true;
    }
}

// Stops (briefly waiting) and deletes the service; true when it is gone afterwards.
inline bool DeleteServiceNamed(const wchar_t* name) {
    {
        ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        if (!scm.h)
            return false;
        ScHandle svc(OpenServiceW(scm.h, name, SERVICE_ALL_ACCESS));
        if (svc.h) {
            SERVICE_STATUS st{};
            ControlService(svc.h, SERVICE_CONTROL_STOP, &st);
            (void)WaitForServiceState(svc.h, SERVICE_STOPPED, 5000);
            DeleteService(svc.h);
        }
    }
    // Deletion completes when the last handle closes.
    for (int i = 0; i < 50 && ServiceExists(name); ++i)
        Sleep(100);
    return !ServiceExists(name);
}

inline bool CreateDemandService(const wchar_t* name, const std::wstring& binaryPath) {
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm.h)
        return false;
    ScHandle svc(CreateServiceW(scm.h, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, binaryPath.c_str(), nullptr,
                                nullptr, nullptr, nullptr, nullptr));
    return svc.h != nullptr;
}

// Starts the service and waits (up to waitMs) until it reports RUNNING; true when it does.
inline bool StartServiceNamed(const wchar_t* name, DWORD waitMs = 10000) {
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    ScHandle svc(scm.h ? OpenServiceW(scm.h, name, SERVICE_START | SERVICE_QUERY_STATUS) : nullptr);
    if (!svc.h || !StartServiceW(svc.h, 0, nullptr))
        return false;
    return WaitForServiceState(svc.h, SERVICE_RUNNING, waitMs);
}

// The service's command line as the Service Control Manager holds it; "" when there is none.
inline std::wstring ServiceBinaryPath(const wchar_t* name) {
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm.h)
        return L"";
    ScHandle svc(OpenServiceW(scm.h, name, SERVICE_QUERY_CONFIG));
    if (!svc.h)
        return L"";
    DWORD needed = 0;
    QueryServiceConfigW(svc.h, nullptr, 0, &needed);
    std::string buf(needed, '\0');
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    if (needed == 0 || !QueryServiceConfigW(svc.h, config, needed, &needed) || !config->lpBinaryPathName)
        return L"";
    return config->lpBinaryPathName;
}

// Removes the named service when the scope ends, whatever the test did in between.
class ServiceCleanup {
public:
    explicit ServiceCleanup(std::wstring name) : name_(std::move(name)) { DeleteServiceNamed(name_.c_str()); }
    ~ServiceCleanup() { DeleteServiceNamed(name_.c_str()); }
    ServiceCleanup(const ServiceCleanup&) = delete;
    ServiceCleanup& operator=(const ServiceCleanup&) = delete;

private:
    std::wstring name_;
};

}  // namespace behaviour
