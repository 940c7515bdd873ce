// Stand-in for Windows PowerShell in the test Wine prefix (Wine's own powershell.exe is a stub
// that does nothing and exits 0). tools/wine/prepare.sh puts it at
// C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe. The launcher runs no PowerShell:
// this is a tripwire that records every run (every test program checks its record stays empty)
// and carries out nothing. Older launchers, such as the start-up benchmark's "before" build, sent
// scripts that stop and find the engine's processes; on the clean profiles the benchmark uses
// there is nothing to stop or find, so an empty answer is the one Windows PowerShell gives too.
//
// Environment:
//   TAVIK_FAKE_PS_LOG   file to append one record per invocation to (format below)
//   TAVIK_FAKE_PS       "fail": record, print an error and exit 1 without acting;
//                       "hang": record, then never exit
//   TAVIK_FAKE_PS_DELAY <ms>: record, then wait that long before doing or printing anything
//                       (fail and hang included), as Windows PowerShell's own start and its
//                       WMI connection cost 0.6 s to several seconds; a value that is not a
//                       whole number of milliseconds (or is over 600000) is taken as 0
//
// Log format (UTF-8), one record per invocation:
//   invocation <pid>
//   cmdline <text>          the full command line
//   arg <text>              one line per argument, program name left out
//   script <text>           -Command text (remaining arguments joined by spaces), the decoded
//                           -EncodedCommand, or the -File script's content
//   end
// In <text>, backslash, line feed and carriage return are written as \\, \n and \r.
// tests/support/fake_ps_log.h reads it.

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cwctype>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"

namespace {

using base::UniqueFile;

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
    std::wstring cmdline;
    std::vector<std::wstring> args;
    std::string script;
};

void appendRecord(const Record& r) {
    std::wstring path = getEnv(L"TAVIK_FAKE_PS_LOG");
    if (path.empty())
        return;
    std::string text = "invocation " + std::to_string(GetCurrentProcessId()) + "\n";
    text += "cmdline " + escape(base::Narrow(r.cmdline)) + "\n";
    for (const auto& a : r.args)
        text += "arg " + escape(base::Narrow(a)) + "\n";
    text += "script " + escape(r.script) + "\n";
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
    return 0;
}
