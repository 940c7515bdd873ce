// Stands in for the launcher's elevated run ("--full-access <verb>") in tests of the side that
// asks for it: takes the password from its parent's pipe as the real run does, records what it
// got, and ends with the exit code it is told.
//
// Environment:
//   TAVIK_STANDIN_RECORD   file to write the record to (lines below)
//   TAVIK_STANDIN_CONNECT  "no": never opens the pipe (a run that needs no password)
//   TAVIK_STANDIN_EXIT     exit code (default 0)
//   TAVIK_STANDIN_SERVICE  a command line: "install" and "update" make the service "TavikDesk"
//                          run it (created on demand start when missing), "remove" deletes the
//                          service, through the Service Control Manager
// Record:
//   arg <text>             one line per argument, program name left out
//   parent <pid>           the process that started this one
//   server <pid>           the pipe server's process id, 0 when the pipe was not opened
//   password <text>        what was read until the server closed its end (at most 257 bytes);
//                          nothing is read from a server that is not the parent
//   end

#include <windows.h>
#include <tlhelp32.h>

#include <string>

#include "base/handles.h"
#include "base/utf.h"
#include "engine/full_access/full_access.h"

namespace {

std::wstring getEnv(const wchar_t* name) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    return n < 32768 ? std::wstring(buf, n) : std::wstring();
}

DWORD parentPid() {
    base::UniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    const DWORD self = GetCurrentProcessId();
    if (snap && Process32FirstW(snap.get(), &e)) {
        do {
            if (e.th32ProcessID == self)
                return e.th32ParentProcessID;
        } while (Process32NextW(snap.get(), &e));
    }
    return 0;
}

struct ScHandleTraits {
    static SC_HANDLE invalid() noexcept { return nullptr; }
    static void close(SC_HANDLE h) noexcept { CloseServiceHandle(h); }
};
using UniqueScHandle = base::UniqueAny<SC_HANDLE, ScHandleTraits>;

DWORD actOnService(const std::wstring& verb, const std::wstring& command) {
    UniqueScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm)
        return GetLastError();
    UniqueScHandle svc(OpenServiceW(scm.get(), L"TavikDesk", SERVICE_ALL_ACCESS));
    if (verb == L"remove") {
        if (svc && !DeleteService(svc.get()))
            return GetLastError();
        return 0;
    }
    if (!svc) {
        svc.reset(CreateServiceW(scm.get(), L"TavikDesk", L"TavikDesk Service", SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, command.c_str(),
                                 nullptr, nullptr, nullptr, nullptr, nullptr));
        return svc ? 0 : GetLastError();
    }
    if (!ChangeServiceConfigW(svc.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, command.c_str(),
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
        return GetLastError();
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::string record;
    for (int i = 1; i < argc; ++i)
        record += "arg " + base::Narrow(argv[i]) + "\n";
    const DWORD parent = parentPid();
    record += "parent " + std::to_string(parent) + "\n";
    ULONG server = 0;
    std::string password;
    if (getEnv(L"TAVIK_STANDIN_CONNECT") != L"no") {
        std::wstring name = base::Widen(engine::FullAccessPipeName(parent));
        base::UniqueFile pipe(CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        // As the real run does: only the server of the parent gets read from.
        if (pipe && GetNamedPipeServerProcessId(pipe.get(), &server) && server == parent) {
            char buf[64];
            DWORD n = 0;
            while (password.size() <= engine::kFullAccessPasswordMax && ReadFile(pipe.get(), buf, sizeof buf, &n, nullptr) &&
                   n > 0)
                password.append(buf, n);
        }
    }
    record += "server " + std::to_string(server) + "\n";
    record += "password " + password + "\n";
    DWORD code = static_cast<DWORD>(_wtoi(getEnv(L"TAVIK_STANDIN_EXIT").c_str()));
    std::wstring service = getEnv(L"TAVIK_STANDIN_SERVICE");
    if (code == 0 && !service.empty() && argc == 3)
        code = actOnService(argv[2], service);
    record += "end\n";
    std::wstring path = getEnv(L"TAVIK_STANDIN_RECORD");
    if (!path.empty()) {
        base::UniqueFile f(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (f)
            WriteFile(f.get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    }
    return static_cast<int>(code);
}
