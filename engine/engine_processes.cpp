// Threading: no state of its own; stopEnginesIn and findServerProcesses may run on two tasks at
// once (the deployment's stop and the supervision's search), each on its own snapshot.

#include "engine/engine_processes.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "base/handles.h"
#include "base/utf.h"
#include "base/win_error.h"

namespace engine {
namespace {

using NtQuerySystemInformationFn = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
using NtQueryInformationProcessFn = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);

constexpr ULONG kSystemProcessInformation = 5;
constexpr ULONG kProcessBasicInformation = 0;
constexpr ULONG kProcessCommandLineInformation = 60;
constexpr NTSTATUS kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
constexpr NTSTATUS kStatusBufferTooSmall = static_cast<NTSTATUS>(0xC0000023L);
constexpr NTSTATUS kStatusBufferOverflow = static_cast<NTSTATUS>(0x80000005L);
constexpr NTSTATUS kStatusInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003L);
constexpr NTSTATUS kStatusNotImplemented = static_cast<NTSTATUS>(0xC0000002L);

// ntdll is in every process from its first instruction; taking its exports by name keeps it off
// the launcher's import table, which names kernel32 and msvcrt only.
template <class Fn>
Fn ntdllFunction(const char* name) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, name))) : nullptr;
}

uint32_t errorOfStatus(NTSTATUS status) {
    static const auto convert = ntdllFunction<RtlNtStatusToDosErrorFn>("RtlNtStatusToDosError");
    return convert ? convert(status) : ERROR_GEN_FAILURE;
}

bool equalsNoCase(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Per-character case folding by the system's own tables, as a case-insensitive match compares.
bool containsNoCase(std::wstring_view hay, std::wstring_view needle) {
    if (needle.size() > hay.size())
        return false;
    for (size_t at = 0; at + needle.size() <= hay.size(); ++at)
        if (equalsNoCase(hay.substr(at, needle.size()), needle))
            return true;
    return false;
}

bool stillRunning(HANDLE process) {
    DWORD code = 0;
    return GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
}

std::optional<std::wstring> imagePathOf(HANDLE process) {
    std::vector<wchar_t> buf(32768);
    DWORD size = static_cast<DWORD>(buf.size());
    if (!QueryFullProcessImageNameW(process, 0, buf.data(), &size))
        return std::nullopt;
    return std::wstring(buf.data(), size);
}

// A command line read, or the Windows error that stopped it.
struct TextRead {
    std::optional<std::wstring> text;
    DWORD error = 0;
    bool unsupported = false;  // the system does not know ProcessCommandLineInformation (Wine 8)
};

TextRead failed(DWORD error) {
    TextRead r;
    r.error = error;
    return r;
}

// ProcessCommandLineInformation: a UNICODE_STRING followed by the text it points into.
TextRead commandLineByQuery(HANDLE process) {
    static const auto query = ntdllFunction<NtQueryInformationProcessFn>("NtQueryInformationProcess");
    if (!query) {
        TextRead r = failed(ERROR_PROC_NOT_FOUND);
        r.unsupported = true;
        return r;
    }
    std::vector<uint8_t> buf(sizeof(UNICODE_STRING) + 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        ULONG needed = 0;
        NTSTATUS status = query(process, kProcessCommandLineInformation, buf.data(), static_cast<ULONG>(buf.size()),
                                &needed);
        if (status == kStatusInfoLengthMismatch || status == kStatusBufferTooSmall ||
            status == kStatusBufferOverflow) {
            buf.resize(std::max<size_t>(needed, buf.size() * 2));
            continue;
        }
        if (status == kStatusInvalidInfoClass || status == kStatusNotImplemented) {
            TextRead r = failed(errorOfStatus(status));
            r.unsupported = true;
            return r;
        }
        if (status < 0)
            return failed(errorOfStatus(status));
        UNICODE_STRING text{};
        memcpy(&text, buf.data(), sizeof text);
        const auto* begin = reinterpret_cast<const uint8_t*>(text.Buffer);
        // Every started process has at least its program on its command line: an empty one is a
        // process still starting (Wine fills the block in the new process itself).
        if (text.Length == 0 || !begin)
            return failed(ERROR_NOT_READY);
        TextRead r;
        r.text.emplace();
        // The text lies inside our buffer; a pointer anywhere else is not to be followed.
        if (begin < buf.data() || begin + text.Length > buf.data() + buf.size())
            return failed(ERROR_INVALID_DATA);
        r.text->resize(text.Length / sizeof(wchar_t));
        memcpy(r.text->data(), begin, r.text->size() * sizeof(wchar_t));
        return r;
    }
    return failed(ERROR_INSUFFICIENT_BUFFER);
}

// The command line from the process's parameters block: needs PROCESS_QUERY_INFORMATION and
// PROCESS_VM_READ, which another user's process or a protected one does not grant.
TextRead commandLineFromPeb(uint32_t pid) {
    static const auto query = ntdllFunction<NtQueryInformationProcessFn>("NtQueryInformationProcess");
    if (!query)
        return failed(ERROR_PROC_NOT_FOUND);
    base::UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!process)
        return failed(GetLastError());
    PROCESS_BASIC_INFORMATION basic{};
    NTSTATUS status = query(process.get(), kProcessBasicInformation, &basic, sizeof basic, nullptr);
    if (status < 0)
        return failed(errorOfStatus(status));
    if (!basic.PebBaseAddress)
        return failed(ERROR_INVALID_DATA);
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS params{};
    SIZE_T got = 0;
    if (!ReadProcessMemory(process.get(), basic.PebBaseAddress, &peb, sizeof peb, &got) ||
        !ReadProcessMemory(process.get(), peb.ProcessParameters, &params, sizeof params, &got))
        return failed(GetLastError());
    if (params.CommandLine.Length == 0)
        return failed(ERROR_NOT_READY);  // still starting, as above
    TextRead r;
    r.text.emplace(params.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (!r.text->empty() && !ReadProcessMemory(process.get(), params.CommandLine.Buffer, r.text->data(),
                                               r.text->size() * sizeof(wchar_t), &got))
        return failed(GetLastError());
    return r;
}

// The command line of a process opened with PROCESS_QUERY_LIMITED_INFORMATION.
TextRead commandLineOf(HANDLE process, uint32_t pid) {
    TextRead byQuery = commandLineByQuery(process);
    return byQuery.unsupported ? commandLineFromPeb(pid) : byQuery;
}

base::Result<std::string> asResult(const TextRead& r, uint32_t pid) {
    if (!r.text)
        return base::Result<std::string>::Fail(
            base::ErrorFromCode(r.error, "command line of process " + std::to_string(pid)));
    return base::Result<std::string>::Ok(base::Narrow(*r.text));
}

std::string narrow(const std::wstring& s) { return base::Narrow(s); }

InaccessibleProcess inaccessible(const ListedProcess& p, uint32_t error, const std::optional<std::wstring>& image) {
    InaccessibleProcess out;
    out.pid = p.pid;
    out.sessionId = p.sessionId;
    out.name = p.name;
    out.imagePath = image ? narrow(*image) : std::string();
    out.error = error;
    return out;
}

// A process that cannot be opened because it no longer exists: ERROR_INVALID_PARAMETER is what
// OpenProcess gives for an id that names no process.
bool gone(DWORD openError) { return openError == ERROR_INVALID_PARAMETER; }

}  // namespace

bool isServerImageName(std::string_view name) { return equalsNoCase(base::Widen(name), L"TavikDesk.exe"); }

bool isEngineImageName(std::string_view name) {
    std::wstring w = base::Widen(name);
    return equalsNoCase(w, L"TavikDesk.exe") || equalsNoCase(w, L"rustdesk.exe");
}

bool commandLineHoldsServer(std::string_view commandLine) {
    return containsNoCase(base::Widen(commandLine), L"--server");
}

bool imagePathInFolder(std::string_view imagePath, std::string_view folder) {
    return !imagePath.empty() && containsNoCase(base::Widen(imagePath), base::Widen(folder));
}

base::Result<std::vector<ListedProcess>> listProcesses() {
    using R = base::Result<std::vector<ListedProcess>>;
    static const auto query = ntdllFunction<NtQuerySystemInformationFn>("NtQuerySystemInformation");
    if (!query)
        return R::Fail(base::Error::Msg("NtQuerySystemInformation"));
    // The list grows between the size query and the copy; a few tries with room to spare.
    std::vector<uint8_t> buf(256 * 1024);
    NTSTATUS status = kStatusInfoLengthMismatch;
    for (int attempt = 0; attempt < 6 && status == kStatusInfoLengthMismatch; ++attempt) {
        ULONG needed = 0;
        status = query(kSystemProcessInformation, buf.data(), static_cast<ULONG>(buf.size()), &needed);
        if (status == kStatusInfoLengthMismatch)
            buf.resize(std::max<size_t>(needed + needed / 4, buf.size() * 2));
    }
    if (status < 0)
        return R::Fail(base::Error::Msg("NtQuerySystemInformation: " + std::to_string(errorOfStatus(status))));
    std::vector<ListedProcess> out;
    for (size_t offset = 0; offset + sizeof(SYSTEM_PROCESS_INFORMATION) <= buf.size();) {
        SYSTEM_PROCESS_INFORMATION info;
        memcpy(&info, buf.data() + offset, sizeof info);
        ListedProcess p;
        p.pid = static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(info.UniqueProcessId));
        p.sessionId = info.SessionId;
        if (info.ImageName.Buffer && info.ImageName.Length)
            p.name = narrow(std::wstring(info.ImageName.Buffer, info.ImageName.Length / sizeof(wchar_t)));
        if (p.pid != 0)  // the idle process
            out.push_back(std::move(p));
        if (info.NextEntryOffset == 0)
            break;
        offset += info.NextEntryOffset;
    }
    return R::Ok(std::move(out));
}

base::Result<std::string> readCommandLine(uint32_t pid) {
    base::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process)
        return base::Result<std::string>::Fail(base::LastError("open process " + std::to_string(pid)));
    return asResult(commandLineOf(process.get(), pid), pid);
}

base::Result<std::string> readCommandLineFromPeb(uint32_t pid) { return asResult(commandLineFromPeb(pid), pid); }

ServerSearch findServerProcesses() {
    ServerSearch out;
    auto listed = listProcesses();
    if (!listed.ok())
        return out;
    out.listed = true;
    for (const ListedProcess& p : listed.value) {
        if (!isServerImageName(p.name))
            continue;
        base::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p.pid));
        if (!process) {
            DWORD error = GetLastError();
            if (!gone(error))
                out.unreadable.push_back(inaccessible(p, error, std::nullopt));
            continue;
        }
        TextRead line = commandLineOf(process.get(), p.pid);
        if (!line.text) {
            // An ended process keeps its object (and its id) while anyone holds a handle, but
            // nothing can be read from it: it is absent, not unreadable.
            if (stillRunning(process.get()))
                out.unreadable.push_back(inaccessible(p, line.error, imagePathOf(process.get())));
            continue;
        }
        if (commandLineHoldsServer(narrow(*line.text)))
            out.servers.push_back(p.pid);
    }
    return out;
}

EngineStop stopEnginesIn(const std::string& folder, std::chrono::milliseconds wait) {
    EngineStop out;
    auto listed = listProcesses();
    if (!listed.ok())
        return out;
    out.listed = true;
    struct Ending {
        ListedProcess listed;
        base::UniqueHandle process;
    };
    std::vector<Ending> ending;
    for (const ListedProcess& p : listed.value) {
        if (!isEngineImageName(p.name))
            continue;
        base::UniqueHandle process(
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, p.pid));
        if (!process) {
            DWORD error = GetLastError();
            if (gone(error))
                continue;
            // It may still be looked at without the right to end it (a service's engine).
            base::UniqueHandle look(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p.pid));
            auto image = look ? imagePathOf(look.get()) : std::nullopt;
            if (!image) {
                if (!look || stillRunning(look.get()))
                    out.unreadable.push_back(inaccessible(p, error, std::nullopt));
            } else if (imagePathInFolder(narrow(*image), folder) && stillRunning(look.get())) {
                out.notEnded.push_back(inaccessible(p, error, image));
            }
            continue;
        }
        auto image = imagePathOf(process.get());
        if (!image) {
            DWORD error = GetLastError();
            if (stillRunning(process.get()))
                out.unreadable.push_back(inaccessible(p, error, std::nullopt));
            continue;
        }
        if (!imagePathInFolder(narrow(*image), folder))
            continue;
        // TerminateProcess only starts the end; the wait below sees it through.
        if (!TerminateProcess(process.get(), 1) && stillRunning(process.get())) {
            out.notEnded.push_back(inaccessible(p, GetLastError(), image));
            continue;
        }
        ending.push_back({p, std::move(process)});
    }
    const auto deadline = base::Deadline::after(wait);
    for (Ending& e : ending) {
        if (WaitForSingleObject(e.process.get(), deadline.remainingMs()) == WAIT_OBJECT_0)
            out.ended.push_back(e.listed.pid);
        else
            out.notEnded.push_back(inaccessible(e.listed, WAIT_TIMEOUT, imagePathOf(e.process.get())));
    }
    return out;
}

}  // namespace engine
