/*
 * Remembers the engine server's process id in a file and decides whether an id still means a
 * running engine. A missing, unreadable or malformed file becomes 0, which the liveness check
 * rejects. After that check the process's image path is fetched and sorted into launcher or engine
 * by file name and folder.
 */
#include "engine/win_util.h"

#include <windows.h>

#include <charconv>
#include <string_view>

#include "base/handles.h"
#include "base/utf.h"
#include "platform/files.h"
#include "engine/paths.h"

namespace engine {

// Best effort: a lost PID only means the server is looked for again.
void writeServerPID(int64_t pid) {
    if (platform::MkdirAll(RootDir()))
        return;
    (void)platform::WriteWholeFile(pidPath(), std::to_string(pid));
}

int64_t ParsePID(std::string_view text) {
    std::string trimmed = base::TrimSpace(text);
    std::string_view s = trimmed;
    bool plus = !s.empty() && s[0] == '+';
    if (plus)
        s.remove_prefix(1);
    // from_chars takes a minus but no plus, hence the stripping by hand: "+42" gives 42, while
    // "+-42" would otherwise pass as -42.
    if (s.empty() || (plus && s[0] == '-'))
        return 0;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
    // Digits must reach the end: "12ab" stops at the a and gives 0, as does a number beyond 64
    // bits.
    if (ec != std::errc() || end != s.data() + s.size())
        return 0;
    return value;
}

int64_t readServerPID() {
    auto content = platform::ReadWholeFile(pidPath());
    if (!content.ok())
        return 0;
    return ParsePID(content.value);
}

bool isPIDRunning(int64_t pid) {
    // Process ids are 32-bit: a larger number must not be truncated into some other live id.
    if (pid <= 0 || pid > 0xFFFFFFFFLL)
        return false;
    base::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process)
        return false;
    // An ended process can still be opened while a handle to it remains, so its exit code is asked
    // too.
    DWORD code = 0;
    return GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
}

std::string processImageName(uint32_t pid) {
    using QueryFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
    base::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process)
        return std::string();
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (!kernel32)
        return std::string();
    auto query = reinterpret_cast<QueryFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "QueryFullProcessImageNameW")));
    if (!query)
        return std::string();
    wchar_t buf[260] = {};
    DWORD size = 260;
    if (!query(process.get(), 0, buf, &size))
        return std::string();
    return base::Narrow(std::wstring_view(buf, wcsnlen(buf, 260)));
}

// D:\Tools\TavikDesk.exe counts as a launcher, D:\x\app\TavikDesk.exe does not; the app folder may
// sit at any depth above the file.
bool isLauncherImage(std::string_view imagePath) {
    std::string lower = base::AsciiLower(imagePath);
    return platform::BaseName(lower) == "tavikdesk.exe" && lower.find("\\app\\") == std::string::npos;
}

bool isEngineImage(std::string_view imagePath) {
    return base::AsciiLower(platform::BaseName(imagePath)) == "tavikdesk.exe" && !isLauncherImage(imagePath);
}

bool isEngineProcessRunning(int64_t pid) {
    if (!isPIDRunning(pid))
        return false;
    return isEngineImage(processImageName(static_cast<uint32_t>(pid)));
}

}  // namespace engine
