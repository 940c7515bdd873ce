// Stand-in for Windows PowerShell in the test Wine prefix (Wine's own powershell.exe is a stub
// that does nothing and exits 0). tools/wine/prepare.sh puts it at
// C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe. It is a test tool: it recognises
// the few scripts the launcher sends by their key phrases and carries them out with the Win32
// API; every other script is only recorded.
//
// Scripts it carries out (stop and find are no longer sent by the launcher, which finds and ends
// the engine's processes itself; older launchers, such as the start-up benchmark's "before" build,
// still send them):
//   stop      (Get-CimInstance Win32_Process ... Stop-Process): ends every TavikDesk.exe and
//             rustdesk.exe whose image path contains $env:LOCALAPPDATA\TavikDesk\app (any case)
//   find      (Get-CimInstance Win32_Process -Filter ... '--server'): prints the PID of the
//             first TavikDesk.exe whose command line contains "--server", then "\r\n"
//   elevate   (Start-Process ... -Verb RunAs ... -ArgumentList '...','...'): the inner
//             arguments carry -File <path> or -EncodedCommand <base64 of UTF-16LE>. The inner
//             script is run "elevated" in this process: the install script creates (if missing),
//             configures and starts the service named by $name through the Service Control
//             Manager; the uninstall script stops and deletes it and removes the desktop items.
//             Like the real elevated window, its output does not reach our caller; it is
//             recorded in the log.
//
// Environment:
//   TAVIK_FAKE_PS_LOG   file to append one record per invocation to (format below)
//   TAVIK_FAKE_UAC      "decline": the elevation prompt is declined, Start-Process fails and
//                       this process exits 1 without running the inner script
//   TAVIK_FAKE_PS       "fail": record, print an error and exit 1 without acting;
//                       "hang": record, then never exit
//   TAVIK_FAKE_PS_DELAY <ms>: record, then wait that long before doing or printing anything
//                       (fail and hang included), as Windows PowerShell's own start and its
//                       WMI connection cost 0.6 s to several seconds; a value that is not a
//                       whole number of milliseconds (or is over 600000) is taken as 0
//
// Log format (UTF-8), one record per invocation, the elevated inner script as its own record
// written after it ran:
//   invocation <pid>
//   elevated <0|1>
//   cmdline <text>          the full command line (outer run only)
//   arg <text>              one line per argument, program name left out
//   script <text>           -Command text (remaining arguments joined by spaces), the decoded
//                           -EncodedCommand, or the -File script's content
//   output <text>           what the inner elevated script printed (inner record only)
//   end
// In <text>, backslash, line feed and carriage return are written as \\, \n and \r.
// tests/support/fake_ps_log.h reads it.

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdint>
#include <cwctype>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"

namespace {

using base::UniqueFile;
using base::UniqueHandle;

struct ScHandleTraits {
    static SC_HANDLE invalid() noexcept { return nullptr; }
    static void close(SC_HANDLE h) noexcept { CloseServiceHandle(h); }
};
using UniqueScHandle = base::UniqueAny<SC_HANDLE, ScHandleTraits>;

std::wstring getEnv(const wchar_t* name) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    return n < 32768 ? std::wstring(buf, n) : std::wstring();
}

std::wstring lower(std::wstring s) {
    for (auto& c : s)
        c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

bool containsNoCase(const std::wstring& hay, const std::wstring& needle) {
    return lower(hay).find(lower(needle)) != std::wstring::npos;
}

void writeHandle(DWORD which, const std::string& text) {
    HANDLE h = GetStdHandle(which);
    DWORD written = 0;
    if (h && h != INVALID_HANDLE_VALUE && !text.empty())
        WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// --- the log ---

std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

struct Record {
    bool elevated = false;
    std::wstring cmdline;
    std::vector<std::wstring> args;
    std::string script;
    std::string output;
};

void appendRecord(const Record& r) {
    std::wstring path = getEnv(L"TAVIK_FAKE_PS_LOG");
    if (path.empty())
        return;
    std::string text = "invocation " + std::to_string(GetCurrentProcessId()) + "\n";
    text += r.elevated ? "elevated 1\n" : "elevated 0\n";
    if (!r.elevated)
        text += "cmdline " + escape(base::Narrow(r.cmdline)) + "\n";
    for (const auto& a : r.args)
        text += "arg " + escape(base::Narrow(a)) + "\n";
    text += "script " + escape(r.script) + "\n";
    if (r.elevated)
        text += "output " + escape(r.output) + "\n";
    text += "end\n";
    // One append per record, so records of concurrent runs do not interleave.
    UniqueFile f(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (f)
        WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// --- script sources ---

std::string readFileText(const std::wstring& path, bool* ok) {
    UniqueFile f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    *ok = f.valid();
    std::string data;
    if (!f)
        return data;
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(f.get(), buf, sizeof buf, &n, nullptr) && n > 0)
        data.append(buf, n);
    if (data.rfind("\xEF\xBB\xBF", 0) == 0)
        data.erase(0, 3);
    return data;
}

std::string decodeEncodedCommand(const std::wstring& b64) {
    std::string bytes;
    uint32_t acc = 0;
    int bits = 0;
    for (wchar_t c : b64) {
        int v = c >= L'A' && c <= L'Z'   ? c - L'A'
                : c >= L'a' && c <= L'z' ? c - L'a' + 26
                : c >= L'0' && c <= L'9' ? c - L'0' + 52
                : c == L'+'              ? 62
                : c == L'/'              ? 63
                                         : -1;
        if (v < 0)
            continue;  // padding and anything else
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    std::wstring utf16;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        utf16 += static_cast<wchar_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
    return base::Narrow(utf16);
}

// The script of a PowerShell argument list: -Command takes the rest of the arguments joined by
// spaces, as powershell.exe does.
std::string scriptOf(const std::vector<std::wstring>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::wstring a = lower(args[i]);
        if (a == L"-command" || a == L"-c") {
            std::wstring rest;
            for (size_t j = i + 1; j < args.size(); ++j)
                rest += (j > i + 1 ? L" " : L"") + args[j];
            return base::Narrow(rest);
        }
        if ((a == L"-encodedcommand" || a == L"-enc" || a == L"-e") && i + 1 < args.size())
            return decodeEncodedCommand(args[i + 1]);
        if ((a == L"-file" || a == L"-f") && i + 1 < args.size()) {
            bool ok = false;
            return readFileText(args[i + 1], &ok);
        }
        if (a == L"-executionpolicy" || a == L"-windowstyle")
            ++i;  // skip the value
    }
    return "";
}

// PowerShell's single quotes: the ASCII one and four typographic ones, all alike.
bool isSingleQuote(wchar_t c) { return c == L'\'' || (c >= 0x2018 && c <= 0x201B); }

// PowerShell single-quoted strings: two quotes in a row stand for the second one, a lone quote
// ends the string. Parses a comma-separated list of them starting at `pos`.
std::vector<std::wstring> parseQuotedList(const std::wstring& s, size_t pos) {
    std::vector<std::wstring> items;
    for (;;) {
        while (pos < s.size() && s[pos] == L' ')
            ++pos;
        if (pos >= s.size() || !isSingleQuote(s[pos]))
            break;
        std::wstring item;
        for (++pos; pos < s.size(); ++pos) {
            if (isSingleQuote(s[pos])) {
                if (pos + 1 < s.size() && isSingleQuote(s[pos + 1])) {
                    item += s[pos + 1];
                    ++pos;
                } else {
                    ++pos;
                    break;
                }
            } else {
                item += s[pos];
            }
        }
        items.push_back(item);
        while (pos < s.size() && s[pos] == L' ')
            ++pos;
        if (pos >= s.size() || s[pos] != L',')
            break;
        ++pos;
    }
    return items;
}

// The value of a line "$<var> = '<value>'" in a script.
std::wstring scriptVariable(const std::wstring& script, const std::wstring& var) {
    std::wstring key = L"$" + var + L" = ";
    size_t at = 0;
    while ((at = script.find(key, at)) != std::wstring::npos) {
        if (at == 0 || script[at - 1] == L'\n') {
            auto items = parseQuotedList(script, at + key.size());
            return items.empty() ? L"" : items[0];
        }
        at += key.size();
    }
    return L"";
}

// --- processes ---

struct ProcessEntry {
    DWORD pid;
    std::wstring exeName;
};

std::vector<ProcessEntry> listProcesses() {
    std::vector<ProcessEntry> out;
    UniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap)
        return out;
    PROCESSENTRY32W pe = {};
    pe.dwSize = sizeof pe;
    for (BOOL more = Process32FirstW(snap.get(), &pe); more; more = Process32NextW(snap.get(), &pe))
        out.push_back({pe.th32ProcessID, pe.szExeFile});
    return out;
}

// Another process's command line, read from its PEB (the process parameters block).
std::wstring commandLineOf(DWORD pid) {
    UniqueHandle h(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!h)
        return L"";
    PROCESS_BASIC_INFORMATION pbi = {};
    if (NtQueryInformationProcess(h.get(), ProcessBasicInformation, &pbi, sizeof pbi, nullptr) != 0 ||
        !pbi.PebBaseAddress)
        return L"";
    PEB peb = {};
    RTL_USER_PROCESS_PARAMETERS params = {};
    SIZE_T n = 0;
    if (!ReadProcessMemory(h.get(), pbi.PebBaseAddress, &peb, sizeof peb, &n) ||
        !ReadProcessMemory(h.get(), peb.ProcessParameters, &params, sizeof params, &n))
        return L"";
    std::wstring cmd(params.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (cmd.empty() || !ReadProcessMemory(h.get(), params.CommandLine.Buffer, cmd.data(), params.CommandLine.Length, &n))
        return L"";
    return cmd;
}

std::wstring imagePathOf(HANDLE process) {
    wchar_t buf[32768];
    DWORD len = 32768;
    return QueryFullProcessImageNameW(process, 0, buf, &len) ? std::wstring(buf, len) : std::wstring();
}

int runStop() {
    std::wstring app = getEnv(L"LOCALAPPDATA") + L"\\TavikDesk\\app";
    for (const auto& p : listProcesses()) {
        std::wstring name = lower(p.exeName);
        if (name != L"tavikdesk.exe" && name != L"rustdesk.exe")
            continue;
        UniqueHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, p.pid));
        if (!h)
            continue;
        std::wstring image = imagePathOf(h.get());
        if (!image.empty() && containsNoCase(image, app)) {
            TerminateProcess(h.get(), 1);
            // Stop-Process returns once the process is gone; wait so callers see it gone too.
            WaitForSingleObject(h.get(), 5000);
        }
    }
    return 0;
}

int runFind() {
    for (const auto& p : listProcesses()) {
        if (lower(p.exeName) == L"tavikdesk.exe" && containsNoCase(commandLineOf(p.pid), L"--server")) {
            writeHandle(STD_OUTPUT_HANDLE, std::to_string(p.pid) + "\r\n");
            break;
        }
    }
    return 0;
}

// --- the inner, "elevated" scripts ---

std::string win32Message(const char* what, DWORD code) { return std::string(what) + " failed: " + std::to_string(code); }

bool waitForState(SC_HANDLE svc, DWORD state) {
    SERVICE_STATUS st = {};
    for (int i = 0; i < 100; ++i) {
        if (!QueryServiceStatus(svc, &st))
            return false;
        if (st.dwCurrentState == state)
            return true;
        Sleep(100);
    }
    return false;
}

void runInstall(const std::wstring& script, std::string* out) {
    std::wstring bin = scriptVariable(script, L"bin");
    std::wstring name = scriptVariable(script, L"name");
    std::wstring display = scriptVariable(script, L"display");
    std::wstring binPath = L"\"" + bin + L"\" --service";
    *out += "Installing TavikDesk full-access service...\n";
    UniqueScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) {
        *out += win32Message("OpenSCManager", GetLastError()) + "\n";
        return;
    }
    UniqueScHandle svc(OpenServiceW(scm.get(), name.c_str(), SERVICE_ALL_ACCESS));
    if (!svc) {
        svc.reset(CreateServiceW(scm.get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, binPath.c_str(),
                                 nullptr, nullptr, nullptr, nullptr, nullptr));
        if (!svc) {
            // The script throws here ($ErrorActionPreference = 'Stop').
            *out += "sc create failed: " + std::to_string(GetLastError()) + "\n";
            return;
        }
        *out += "[SC] CreateService SUCCESS\n";
    }
    wchar_t description[] = L"Tavik remote support service";
    SERVICE_DESCRIPTIONW desc = {description};
    ChangeServiceConfig2W(svc.get(), SERVICE_CONFIG_DESCRIPTION, &desc);
    SERVICE_STATUS st = {};
    if (QueryServiceStatus(svc.get(), &st) && st.dwCurrentState == SERVICE_RUNNING) {
        *out += "TavikDesk service is already running; left it alone.\n";
    } else {
        ChangeServiceConfigW(svc.get(), SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, binPath.c_str(),
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!StartServiceW(svc.get(), 0, nullptr))
            *out += win32Message("[SC] StartService", GetLastError()) + "\n";
        else if (!waitForState(svc.get(), SERVICE_RUNNING))
            *out += "[SC] StartService: the service did not reach RUNNING\n";
        else
            *out += "SERVICE_NAME: " + base::Narrow(name) + "\nSTATE : 4  RUNNING\n";
    }
    *out += "Done.\n";
}

void removeDesktopItems(int csidl) {
    wchar_t dir[MAX_PATH];
    if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, dir) != S_OK)
        return;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((std::wstring(dir) + L"\\*TavikDesk*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring item = fd.cFileName;
        if (containsNoCase(item, L"Tray") || containsNoCase(item, L"Uninstall"))
            DeleteFileW((std::wstring(dir) + L"\\" + item).c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

void runUninstall(const std::wstring& script, std::string* out) {
    std::wstring name = scriptVariable(script, L"name");
    *out += "Removing TavikDesk full-access service...\n";
    UniqueScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    UniqueScHandle svc(scm ? OpenServiceW(scm.get(), name.c_str(), SERVICE_ALL_ACCESS) : nullptr);
    if (!svc) {
        *out += win32Message("[SC] OpenService", GetLastError()) + "\n";
    } else {
        SERVICE_STATUS st = {};
        if (ControlService(svc.get(), SERVICE_CONTROL_STOP, &st))
            waitForState(svc.get(), SERVICE_STOPPED);
        *out += DeleteService(svc.get()) ? "[SC] DeleteService SUCCESS\n"
                                         : win32Message("[SC] DeleteService", GetLastError()) + "\n";
    }
    removeDesktopItems(CSIDL_DESKTOPDIRECTORY);
    removeDesktopItems(CSIDL_COMMON_DESKTOPDIRECTORY);
    *out += "Done.\n";
}

int runElevate(const std::wstring& command) {
    if (getEnv(L"TAVIK_FAKE_UAC") == L"decline") {
        writeHandle(STD_ERROR_HANDLE,
                    "Start-Process : This command cannot be run due to the error: The operation was canceled by "
                    "the user.\r\n");
        return 1;
    }
    Record inner;
    inner.elevated = true;
    size_t at = lower(command).find(L"-argumentlist");
    if (at != std::wstring::npos)
        inner.args = parseQuotedList(command, at + 13);
    inner.script = scriptOf(inner.args);
    std::wstring script = base::Widen(inner.script);
    if (script.find(L"sc.exe create") != std::wstring::npos)
        runInstall(script, &inner.output);
    else if (script.find(L"sc.exe delete") != std::wstring::npos)
        runUninstall(script, &inner.output);
    appendRecord(inner);
    return 0;
}

// TAVIK_FAKE_PS_DELAY in milliseconds, 0 when unset or not a plain number up to 10 minutes.
DWORD delayMs() {
    std::wstring text = getEnv(L"TAVIK_FAKE_PS_DELAY");
    if (text.empty() || text.size() > 6)
        return 0;
    DWORD ms = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return 0;
        ms = ms * 10 + static_cast<DWORD>(c - L'0');
    }
    return ms <= 600000 ? ms : 0;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    Record outer;
    outer.cmdline = GetCommandLineW();
    for (int i = 1; argv && i < argc; ++i)
        outer.args.emplace_back(argv[i]);
    LocalFree(argv);
    outer.script = scriptOf(outer.args);
    appendRecord(outer);
    Sleep(delayMs());

    std::wstring mode = getEnv(L"TAVIK_FAKE_PS");
    if (mode == L"fail") {
        writeHandle(STD_ERROR_HANDLE, "fake powershell: failing as asked\r\n");
        return 1;
    }
    if (mode == L"hang") {
        for (;;)
            Sleep(INFINITE);
    }

    std::wstring script = base::Widen(outer.script);
    if (script.find(L"Start-Process") != std::wstring::npos && script.find(L"-Verb RunAs") != std::wstring::npos)
        return runElevate(script);
    if (script.find(L"Get-CimInstance Win32_Process") != std::wstring::npos) {
        if (script.find(L"Stop-Process") != std::wstring::npos)
            return runStop();
        if (script.find(L"--server") != std::wstring::npos)
            return runFind();
    }
    return 0;
}
