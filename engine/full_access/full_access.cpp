/*
 * Builds and parses the strings on which the launcher and its elevated run must agree: the verb,
 * the pipe name, the stamp versions and the protected paths. Parsing a command line goes back
 * through the verb names, and comparing stamps goes through the version parser. The Program Files
 * paths all hang off one root, and an empty root is passed on as an empty path, so a failed lookup
 * never turns into a relative path. No state is kept between calls.
 */
#include "engine/full_access/full_access.h"

#include <shlobj.h>

#include "base/handles.h"
#include "base/utf.h"
#include "engine/paths.h"
#include "platform/path.h"

namespace engine {
namespace {

std::string systemRoot() {
    wchar_t buf[MAX_PATH];
    // Zero means failure, and a result of MAX_PATH or more is the size needed, with no usable path
    // in buf; both give "".
    UINT n = GetSystemWindowsDirectoryW(buf, MAX_PATH);
    return n > 0 && n < MAX_PATH ? base::Narrow(std::wstring_view(buf, n)) : std::string();
}

}  // namespace

std::string_view FullAccessVerbName(FullAccessVerb verb) {
    switch (verb) {
    case FullAccessVerb::Install: return "install";
    case FullAccessVerb::Update: return "update";
    case FullAccessVerb::Remove: return "remove";
    }
    return "";
}

std::optional<FullAccessVerb> ParseFullAccessArgs(int argc, const wchar_t* const* argv) {
    if (argc != 2 || base::Narrow(argv[0]) != kFullAccessSwitch)
        return std::nullopt;
    const std::string verb = base::Narrow(argv[1]);
    // A new verb must be added to this list as well as to the switch, or it can be named but never
    // parsed.
    for (FullAccessVerb v : {FullAccessVerb::Install, FullAccessVerb::Update, FullAccessVerb::Remove})
        if (verb == FullAccessVerbName(v))
            return v;
    return std::nullopt;
}

std::optional<LauncherVersionNumber> ParseLauncherVersion(std::string_view text) {
    LauncherVersionNumber out{};
    size_t at = 0;
    for (size_t part = 0; part < out.size(); ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.')
                return std::nullopt;
            ++at;
        }
        const size_t begin = at;
        unsigned long value = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            // Nine digits at most keep value within 999999999, which fits a 32-bit unsigned long,
            // so the multiplication cannot wrap.
            if (at - begin >= 9)
                return std::nullopt;  // more digits than any version has: not one
            value = value * 10 + static_cast<unsigned long>(text[at] - '0');
        }
        // An empty part ends here, as in "1..7" or "1.0.".
        if (at == begin)
            return std::nullopt;
        out[part] = value;
    }
    if (at != text.size())
        return std::nullopt;
    return out;
}

CopyAge CompareCopyStamp(std::string_view copyStamp, std::string_view ownStamp) {
    // Without a colon, find gives npos and substr keeps the whole stamp.
    auto versionOf = [](std::string_view stamp) { return ParseLauncherVersion(stamp.substr(0, stamp.find(':'))); };
    const auto copy = versionOf(copyStamp);
    const auto own = versionOf(ownStamp);
    if (!copy || !own)
        return CopyAge::Unknown;
    // Arrays compare part by part as numbers, so 1.0.9 is older than 1.0.10, which a text
    // comparison would reverse.
    if (*copy < *own)
        return CopyAge::Older;
    return *copy == *own ? CopyAge::SameVersion : CopyAge::Newer;
}

std::string FullAccessPipeName(DWORD launcherPid) {
    return "\\\\.\\pipe\\TavikDesk.FullAccess." + std::to_string(launcherPid);
}

std::string ProtectedRootDir() {
    std::string programFiles = platform::KnownFolder(FOLDERID_ProgramFiles);
    return programFiles.empty() ? std::string() : platform::JoinPath({programFiles, "TavikDesk"});
}

std::string ProtectedAppDir() {
    std::string root = ProtectedRootDir();
    return root.empty() ? std::string() : platform::JoinPath({root, "app"});
}

std::string ProtectedPasswordMarkPath() {
    std::string root = ProtectedRootDir();
    return root.empty() ? std::string() : platform::JoinPath({root, "password.mark"});
}

bool isPasswordMark(std::string_view text) {
    if (text.size() != kPasswordMarkLength)
        return false;
    for (char ch : text)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')))
            return false;
    return true;
}

std::string ProtectedStampPath() {
    std::string root = ProtectedRootDir();
    return root.empty() ? std::string() : platform::JoinPath({root, "app.stamp"});
}

std::string ServiceConfigDir() {
    // This rests on the Windows directory, not on ProtectedRootDir, so either can be empty without
    // the other.
    std::string windows = systemRoot();
    return windows.empty() ? std::string()
                           : platform::JoinPath({windows, "ServiceProfiles", "LocalService", "AppData", "Roaming", "TavikDesk",
                                       "config"});
}

}  // namespace engine
