// Demo engine: a stand-in for the branded remote-desktop engine, honouring the command line the
// launcher relies on. It does no remote desktop at all.
//
//   --get-id    prints a 9-digit ID derived from the computer name, then "\n"
//   --version   prints "1.4.2\n"
//   --server    runs until it is ended (waits on nothing, costs nothing)
//   --service   runs as the Windows service through the Service Control Manager, as the real
//               engine's does: reads its configuration from the service account's folder
//               (%SystemRoot%\ServiceProfiles\LocalService\AppData\Roaming\TavikDesk\config),
//               starts its own "--server" (a child here; the real one starts it in the user's
//               session), and on SERVICE_CONTROL_STOP ends that server, then itself. What it loaded
//               goes to demo-service-loaded.txt in that folder (a service under Wine gets none of
//               the test's environment variables, so not TAVIK_DEMO_LOG either):
//                 "<name> = <value>\n" for rendezvous_server, custom-rendezvous-server, key,
//                 password and lang as a TOML reader gives them (a basic string's escapes
//                 decoded), then "server = <pid>\n"
//               With a file demo-ignore-stop in that folder, a stop is held until the file is
//               gone (a service that hangs, for as long as a test wants).
//   --cm        exits 0
//
// Misbehaviour for tests, through environment variables:
//   TAVIK_DEMO_GETID    crlf        the ID followed by "\r\n"
//                       none        no output, exit 0
//                       fail        prints "error: engine not ready\n" and exits 1
//                       hang        never exits
//                       eight       an 8-digit ID ("12345678\n")
//                       text:<t>    prints <t> exactly as given (no line feed added)
//                       flood       the answer, then 100 MiB of lines without digits
//   TAVIK_DEMO_VERSION  none | fail | hang | flood | text:<t>   as above, for --version
//   TAVIK_DEMO_SERVER   exit        --server ends at once with code 0 (a server that never
//                                   comes up)
//   TAVIK_DEMO_EXIT     <n>         --get-id and --version end with code n after printing their
//                                   answer (output and a failed run together)
//   TAVIK_DEMO_DELAY    <ms>        --get-id and --version wait that long before they answer
//                                   (a slow engine)
//   TAVIK_DEMO_LOADED   <path>      --server writes what it loaded from the user's configuration
//                                   (%APPDATA%\TavikDesk\config) to <path>, in the service's
//                                   format, its own PID as the server
//   TAVIK_DEMO_LOG      <path>      appends "<pid> <args...>\n" (arguments joined by one space)
//                                   for every start, so tests can count server starts
//
// Exit codes: 0 on success, 1 for a provoked failure, 2 for an unknown command line, 3 when
// --service was not started by the Service Control Manager.

#include <atomic>
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"

namespace {

constexpr wchar_t kServiceName[] = L"TavikDesk";

std::wstring getEnv(const wchar_t* name) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    return n < 32768 ? std::wstring(buf, n) : std::wstring();
}

void writeOut(const std::string& text) {
    // Raw bytes to the handle: no CRT text-mode translation of "\n" into "\r\n".
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (out && out != INVALID_HANDLE_VALUE && !text.empty())
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Best effort: a test that asked for a log and cannot get one sees missing lines.
void appendLog(const std::vector<std::wstring>& args) {
    std::wstring path = getEnv(L"TAVIK_DEMO_LOG");
    if (path.empty())
        return;
    std::string line = std::to_string(GetCurrentProcessId());
    for (const auto& a : args) {
        line += ' ';
        line += base::Narrow(a);
    }
    line += '\n';
    base::UniqueFile f(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f)
        return;
    DWORD written = 0;
    WriteFile(f.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// The same computer name always gives the same ID; the first digit is never 0.
std::string machineID() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD len = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &len))
        len = 0;
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (DWORD i = 0; i < len; ++i) {
        h ^= static_cast<uint16_t>(name[i]);
        h *= 1099511628211ull;
    }
    return std::to_string(100000000 + h % 900000000);
}

// 100 MiB after the answer; stops early when the reader has gone.
void flood() {
    std::string line(1023, 'x');
    line += '\n';
    std::string chunk;
    while (chunk.size() < 64 * 1024)
        chunk += line;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    for (size_t sent = 0; sent < (100u << 20); sent += chunk.size()) {
        DWORD written = 0;
        if (!WriteFile(out, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr))
            return;
    }
}

[[noreturn]] void hangForever() {
    for (;;)
        Sleep(INFINITE);
}

// Shared by --get-id and --version: the normal answer, or the misbehaviour the test asked for.
int answer(const std::wstring& mode, const std::string& normal, const std::string& eight) {
    if (mode.empty()) {
        writeOut(normal + "\n");
    } else if (mode == L"crlf") {
        writeOut(normal + "\r\n");
    } else if (mode == L"none") {
    } else if (mode == L"fail") {
        writeOut("error: engine not ready\n");
        return 1;
    } else if (mode == L"hang") {
        hangForever();
    } else if (mode == L"flood") {
        writeOut(normal + "\n");
        flood();
    } else if (mode == L"eight" && !eight.empty()) {
        writeOut(eight + "\n");
    } else if (mode.rfind(L"text:", 0) == 0) {
        writeOut(base::Narrow(mode.substr(5)));
    } else {
        writeOut("error: unknown test mode\n");
        return 2;
    }
    return 0;
}

// --- Windows service ---

SERVICE_STATUS_HANDLE gStatusHandle = nullptr;
HANDLE gStopEvent = nullptr;
std::atomic<bool> gStopAsked{false};

std::wstring serviceConfigDir() {
    wchar_t windows[MAX_PATH];
    UINT n = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return std::wstring();
    return std::wstring(windows, n) + L"\\ServiceProfiles\\LocalService\\AppData\\Roaming\\TavikDesk\\config";
}

std::string readFile(const std::wstring& path) {
    base::UniqueFile f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string out;
    if (!f)
        return out;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got > 0)
        out.append(buf, got);
    return out;
}

std::string trim(std::string s) {
    const char* ws = " \t\r\n";
    s.erase(0, s.find_first_not_of(ws));
    s.erase(s.find_last_not_of(ws) + 1);
    return s;
}

// A TOML string as the engine's reader gives it: a literal string ('...') as it stands, a basic
// one ("...") with its escapes decoded; anything else as written.
std::string tomlValue(const std::string& raw) {
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'')
        return raw.substr(1, raw.size() - 2);
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"')
        return raw;
    std::wstring out;
    const std::wstring w = base::Widen(raw.substr(1, raw.size() - 2));
    for (size_t i = 0; i < w.size(); ++i) {
        if (w[i] != L'\\' || i + 1 == w.size()) {
            out += w[i];
            continue;
        }
        wchar_t e = w[++i];
        switch (e) {
            case L'b': out += L'\b'; break;
            case L't': out += L'\t'; break;
            case L'n': out += L'\n'; break;
            case L'f': out += L'\f'; break;
            case L'r': out += L'\r'; break;
            case L'"': out += L'"'; break;
            case L'\\': out += L'\\'; break;
            case L'u':
            case L'U': {
                size_t digits = e == L'u' ? 4 : 8;
                if (i + digits >= w.size())
                    return raw;
                uint32_t cp = static_cast<uint32_t>(std::wcstoul(w.substr(i + 1, digits).c_str(), nullptr, 16));
                i += digits;
                if (cp >= 0x10000) {
                    cp -= 0x10000;
                    out += static_cast<wchar_t>(0xD800 + (cp >> 10));
                    out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
                } else {
                    out += static_cast<wchar_t>(cp);
                }
                break;
            }
            default:
                return raw;  // not TOML: shown as written
        }
    }
    return base::Narrow(out);
}

// "name = <string>" lines of the engine's TOML files, each value as the engine reads it.
void collectValues(const std::string& text, const std::vector<std::string>& names, std::vector<std::string>& out) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = trim(text.substr(start, end - start));
        start = end + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string name = trim(line.substr(0, eq));
        std::string value = tomlValue(trim(line.substr(eq + 1)));
        for (const auto& want : names)
            if (name == want)
                out.push_back(name + " = " + value);
    }
}

// What the engine loaded from the configuration in `dir`, and its server's process id, to `to`.
void recordLoaded(const std::wstring& dir, DWORD serverPid, const std::wstring& to) {
    std::vector<std::string> lines;
    const std::vector<std::string> names = {"rendezvous_server", "custom-rendezvous-server", "key", "password", "lang"};
    for (const wchar_t* file : {L"TavikDesk2.toml", L"TavikDesk.toml", L"TavikDesk_local.toml"})
        collectValues(readFile(dir + L"\\" + file), names, lines);
    std::string text;
    for (const auto& l : lines)
        text += l + "\n";
    text += "server = " + std::to_string(serverPid) + "\n";
    base::UniqueFile f(CreateFileW(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (f)
        WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The per-user engine's configuration folder, as the launcher writes it.
std::wstring userConfigDir() {
    std::wstring roaming = getEnv(L"APPDATA");
    if (roaming.empty())
        roaming = getEnv(L"USERPROFILE") + L"\\AppData\\Roaming";
    return roaming + L"\\TavikDesk\\config";
}

// The service's own server, started as the real engine's service starts one.
base::UniqueHandle startServer(DWORD* pid) {
    wchar_t exe[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    *pid = 0;
    if (n == 0 || n >= MAX_PATH)
        return base::UniqueHandle();
    std::wstring cmd = L"\"" + std::wstring(exe, n) + L"\" --server";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return base::UniqueHandle();
    CloseHandle(pi.hThread);
    *pid = pi.dwProcessId;
    return base::UniqueHandle(pi.hProcess);
}

void reportStatus(DWORD state, DWORD exitCode = NO_ERROR) {
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = exitCode;
    status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 3000;
    SetServiceStatus(gStatusHandle, &status);
}

bool stopIgnored() {
    return GetFileAttributesW((serviceConfigDir() + L"\\demo-ignore-stop").c_str()) != INVALID_FILE_ATTRIBUTES;
}

DWORD WINAPI serviceControl(DWORD control, DWORD, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            gStopAsked = true;
            if (!stopIgnored()) {
                reportStatus(SERVICE_STOP_PENDING);
                SetEvent(gStopEvent);
            }
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI serviceMain(DWORD, wchar_t**) {
    gStatusHandle = RegisterServiceCtrlHandlerExW(kServiceName, serviceControl, nullptr);
    if (!gStatusHandle)
        return;
    base::UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop) {
        reportStatus(SERVICE_STOPPED, GetLastError());
        return;
    }
    gStopEvent = stop.get();
    DWORD serverPid = 0;
    base::UniqueHandle server = startServer(&serverPid);
    recordLoaded(serviceConfigDir(), serverPid, serviceConfigDir() + L"\\demo-service-loaded.txt");
    reportStatus(SERVICE_RUNNING);
    // A held stop goes ahead once its file is gone.
    while (WaitForSingleObject(gStopEvent, 100) == WAIT_TIMEOUT)
        if (gStopAsked && !stopIgnored()) {
            reportStatus(SERVICE_STOP_PENDING);
            break;
        }
    if (server) {
        TerminateProcess(server.get(), 0);
        WaitForSingleObject(server.get(), 5000);
    }
    reportStatus(SERVICE_STOPPED);
}

int runService() {
    wchar_t name[] = L"TavikDesk";
    SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        writeOut("error: --service must be started by the Service Control Manager\n");
        return 3;
    }
    return 0;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> args;
    for (int i = 1; argv && i < argc; ++i)
        args.emplace_back(argv[i]);
    LocalFree(argv);
    appendLog(args);

    if (args.empty())
        return 0;  // the real engine would open its own window here
    const std::wstring& cmd = args[0];
    if (cmd == L"--get-id" || cmd == L"--version") {
        if (std::wstring delay = getEnv(L"TAVIK_DEMO_DELAY"); !delay.empty())
            Sleep(static_cast<DWORD>(_wtoi(delay.c_str())));
        int code = cmd == L"--get-id" ? answer(getEnv(L"TAVIK_DEMO_GETID"), machineID(), "12345678")
                                      : answer(getEnv(L"TAVIK_DEMO_VERSION"), "1.4.2", "");
        std::wstring exitCode = getEnv(L"TAVIK_DEMO_EXIT");
        return code == 0 && !exitCode.empty() ? _wtoi(exitCode.c_str()) : code;
    }
    if (cmd == L"--server") {
        if (std::wstring to = getEnv(L"TAVIK_DEMO_LOADED"); !to.empty())
            recordLoaded(userConfigDir(), GetCurrentProcessId(), to);
        if (getEnv(L"TAVIK_DEMO_SERVER") == L"exit")
            return 0;
        hangForever();
    }
    if (cmd == L"--service")
        return runService();
    if (cmd == L"--cm")
        return 0;
    writeOut("error: unknown command line\n");
    return 2;
}
