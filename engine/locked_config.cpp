#include "engine/locked_config.h"

#include <windows.h>

#include <algorithm>
#include <mutex>

#include "base/deadline.h"
#include "base/utf.h"
#include "build_config.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "engine/password.h"
#include "engine/paths.h"

namespace engine {
namespace {

// Threading: the start-up task, the refresh loop and the install task all call
// ApplyLockedConfig; one call at a time reads and rewrites the three files.
std::mutex gConfigMutex;

constexpr std::string_view kLocalContent = "# Managed by TavikDesk\n[options]\nlang = 'fa'\ntheme = 'system'\n";

std::string configTemplate() {
    return std::string("# Managed by TavikDesk\nrendezvous_server = '") + build_config::kRendezvousHost +
           "'\nserial = 0\n\n[options]\n";
}

bool isPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// End of the match at a line start `pos`, or npos.
size_t matchLineAt(std::string_view s, size_t pos, std::string_view key) {
    if (s.substr(pos, key.size()) != key)
        return std::string_view::npos;
    size_t i = pos + key.size();
    // Greedy "\s*" then "=": backtracking into the run cannot help, a shorter run ends on a
    // space, never on "=".
    while (i < s.size() && isPatternSpace(s[i]))
        ++i;
    if (i >= s.size() || s[i] != '=')
        return std::string_view::npos;
    ++i;
    while (i < s.size() && isPatternSpace(s[i]))
        ++i;
    while (i < s.size() && s[i] != '\n')
        ++i;
    return i;
}

std::string replaceSpans(std::string_view content, const std::vector<TomlLineSpan>& spans, std::string_view line) {
    std::string out;
    out.reserve(content.size() + spans.size() * line.size());
    size_t at = 0;
    for (const auto& span : spans) {
        out.append(content.substr(at, span.begin - at));
        out.append(line);  // literally: "$1", "$&" and "\" stay as they are
        at = span.end;
    }
    out.append(content.substr(at));
    return out;
}

// The file's content, "" when it does not exist; an error when it exists but stays unreadable
// until the deadline.
base::Result<std::string> readUnlessMissing(const std::string& path, base::Deadline deadline) {
    auto r = platform::ReadFileIfExists(path, deadline.remaining());
    if (!r.ok())
        return base::Result<std::string>::Fail(r.error);
    return base::Result<std::string>::Ok(r.value ? std::move(*r.value) : std::string());
}

// Valid UTF-8 with no control character but tab, line feed and carriage return.
bool isConfigText(std::string_view s) {
    auto ok = base::TryWiden(s);
    if (!ok)
        return false;
    for (wchar_t c : *ok)
        if ((c < 0x20 && c != L'\t' && c != L'\n' && c != L'\r') || c == 0x7F)
            return false;
    return true;
}

std::optional<std::string> fromUtf16(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    std::wstring w(bytes.size() / 2, L'\0');
    for (size_t i = 0; i < w.size(); ++i) {
        auto hi = static_cast<unsigned char>(bytes[2 * i + (bigEndian ? 0 : 1)]);
        auto lo = static_cast<unsigned char>(bytes[2 * i + (bigEndian ? 1 : 0)]);
        w[i] = static_cast<wchar_t>((hi << 8) | lo);
    }
    return base::TryNarrow(w);
}

}  // namespace

std::optional<std::string> normalizedConfigText(std::string_view bytes) {
    std::optional<std::string> text;
    if (bytes.starts_with("\xEF\xBB\xBF"))
        text = std::string(bytes.substr(3));
    else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
        text = fromUtf16(bytes.substr(2), bytes[0] == '\xFE');
    else if (isConfigText(bytes))
        return std::nullopt;
    if (!text || !isConfigText(*text))
        return std::string();
    return text;
}

std::vector<TomlLineSpan> findTomlOptionLines(std::string_view content, std::string_view key) {
    std::vector<TomlLineSpan> spans;
    if (key.empty())
        return spans;
    size_t pos = 0;
    while (pos < content.size()) {
        if (pos == 0 || content[pos - 1] == '\n') {
            size_t end = matchLineAt(content, pos, key);
            if (end != std::string_view::npos) {
                spans.push_back({pos, end});
                pos = end;
                continue;
            }
        }
        size_t nl = content.find('\n', pos);
        if (nl == std::string_view::npos)
            break;
        pos = nl + 1;
    }
    return spans;
}

std::string setTomlOption(std::string_view content, std::string_view key, std::string_view value) {
    std::string line = std::string(key) + " = '" + std::string(value) + "'";
    auto spans = findTomlOptionLines(content, key);
    if (!spans.empty())
        return replaceSpans(content, spans, line);
    std::string out(content);
    if (out.find("[options]") == std::string::npos)
        out += "\n[options]\n";
    else if (!out.empty() && out.back() != '\n')
        out += '\n';  // else the new line would be glued to the file's last line
    out += line;
    out += '\n';
    return out;
}

std::string tomlPasswordLine(std::string_view password) {
    auto isControl = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
    bool literal = true;
    for (unsigned char c : password)
        if (c == '\'' || isControl(c))
            literal = false;
    if (literal)
        return "password = '" + std::string(password) + "'";
    std::string out = "password = \"";
    for (unsigned char c : password) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (isControl(c)) {
                    static constexpr char kHex[] = "0123456789ABCDEF";
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

namespace {

// The three files in `dir`, which exists; TavikDesk.toml only when a password is given.
// passwordChanged: the password line was not there as it is now, or the file was one the engine
// could not read.
base::Error writeLockedFiles(const std::string& dir, const std::string* password, base::Deadline deadline,
                             bool* passwordChanged) {
    *passwordChanged = false;
    // A file that cannot be read now (a scanner holds it) is left exactly as it is: taken for an
    // empty one, its rewrite would drop the engine's own entries.
    const std::string mainPath = platform::JoinPath({dir, "TavikDesk2.toml"});
    auto mainRead = readUnlessMissing(mainPath, deadline);
    if (!mainRead.ok())
        return mainRead.error.wrap("تنظیمات موتور خوانده نشد: ");
    const std::string mainBefore = std::move(mainRead.value);
    std::string content = mainBefore;
    if (auto text = normalizedConfigText(content))
        content = std::move(*text);
    if (base::TrimSpace(content).empty())
        content = configTemplate();
    const std::pair<std::string_view, std::string_view> forced[] = {
        {"custom-rendezvous-server", build_config::kRendezvousHost},
        {"key", build_config::kRendezvousKey},
        {"verification-method", "use-permanent-password"},
        {"approve-mode", "password-click"},
        {"allow-hide-cm", "N"},
    };
    for (const auto& [key, value] : forced)
        content = setTomlOption(content, key, value);
    // Written only when it changes: most starts find every value in place, and a write (flushed,
    // then renamed over the file) is both the slow part and a moment the engine can find the file
    // held by us.
    if (content != mainBefore) {
        if (auto err = platform::WriteFileAtomic(mainPath, content))
            return err.wrap("تنظیمات موتور نوشته نشد: ");
    }

    const std::string localPath = platform::JoinPath({dir, "TavikDesk_local.toml"});
    if (platform::PathMissing(localPath))
        (void)platform::WriteFileAtomic(localPath, kLocalContent);  // best effort: tried again on the next call

    if (!password)
        return base::NoError();
    // Never a password the other engine could not take: what one engine holds, both may.
    if (const char* breach = passwordRuleBreach(*password))
        return base::Error::WithCode(ERROR_INVALID_PASSWORD, std::string("the support password: ") + breach);

    const std::string passwordPath = platform::JoinPath({dir, "TavikDesk.toml"});
    auto passwordRead = readUnlessMissing(passwordPath, deadline);
    if (!passwordRead.ok())
        return passwordRead.error.wrap("رمز در تنظیمات موتور خوانده نشد: ");
    const std::string passwordBefore = std::move(passwordRead.value);
    std::string text = passwordBefore;
    // A file the engine could not read as it stood has given the running server no password.
    bool unreadable = false;
    if (auto normal = normalizedConfigText(text)) {
        text = std::move(*normal);
        unreadable = true;
    }
    const std::string newLine = tomlPasswordLine(*password);
    auto spans = findTomlOptionLines(text, "password");
    std::string oldLine;
    if (spans.empty()) {
        text = newLine + "\n" + text;
    } else {
        oldLine = text.substr(spans.front().begin, spans.front().end - spans.front().begin);
        text = replaceSpans(text, spans, newLine);
    }
    if (text != passwordBefore) {
        if (auto err = platform::WriteFileAtomic(passwordPath, text))
            return err.wrap("رمز در تنظیمات موتور نوشته نشد: ");
    }
    *passwordChanged = oldLine != newLine || unreadable;
    return base::NoError();
}

}  // namespace

base::Error ApplyLockedConfig(const std::string& password, bool setPassword, std::chrono::milliseconds heldFileWait) {
    std::lock_guard<std::mutex> lock(gConfigMutex);
    // One deadline for the whole call, so a caller that must not wait long (the window's
    // thread) waits at most that long in all.
    const auto deadline = base::Deadline::after(heldFileWait);
    const std::string dir = ConfigDir();
    if (auto err = platform::MkdirAll(dir))
        return err.wrap("پوشه تنظیمات ساخته نشد: ");
    bool passwordChanged = false;
    if (auto err = writeLockedFiles(dir, setPassword ? &password : nullptr, deadline, &passwordChanged))
        return err;
    if (!setPassword)
        return base::NoError();

    auto passwordLock = lockPasswordFiles();
    if (passwordChanged) {
        raisePasswordReloadMarker(password);
        return base::NoError();
    }
    // An unreadable marker is not an empty one: raising it would restart a server that has
    // this very password loaded. Nor is it a failure of the configuration, which is in place:
    // reported, it would keep the server from starting for as long as the marker stays unreadable.
    auto stamp = readUnlessMissing(passwordStampPath(), deadline);
    if (stamp.ok() && base::TrimSpace(stamp.value).empty())
        raisePasswordReloadMarker(password);
    return base::NoError();
}

base::Error ApplyLockedConfigIn(const std::string& dir, const std::string& password) {
    std::lock_guard<std::mutex> lock(gConfigMutex);
    bool passwordChanged = false;
    return writeLockedFiles(dir, &password, base::Deadline::after(platform::kHeldFileWait), &passwordChanged);
}

}  // namespace engine
