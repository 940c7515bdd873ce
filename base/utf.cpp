#include "base/utf.h"

#include <windows.h>

namespace base {
namespace {

std::optional<std::wstring> widen(std::string_view utf8, DWORD flags) {
    if (utf8.empty())
        return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, flags, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0)
        return std::nullopt;
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, flags, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::optional<std::string> narrow(std::wstring_view utf16, DWORD flags) {
    if (utf16.empty())
        return std::string();
    int n = WideCharToMultiByte(CP_UTF8, flags, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr,
                                nullptr);
    if (n <= 0)
        return std::nullopt;
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, flags, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// Decodes one UTF-8 sequence at s[i]; returns the code point or -1, advancing i.
long decodeOne(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return -1;
    }
    long cp = len == 1 ? c : c & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    i += len;
    return cp;
}

bool isSpace(long cp) {
    switch (cp) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

}  // namespace

std::optional<std::wstring> TryWiden(std::string_view utf8) { return widen(utf8, MB_ERR_INVALID_CHARS); }
std::optional<std::string> TryNarrow(std::wstring_view utf16) { return narrow(utf16, WC_ERR_INVALID_CHARS); }
std::wstring Widen(std::string_view utf8) { return widen(utf8, 0).value_or(std::wstring()); }
std::string Narrow(std::wstring_view utf16) { return narrow(utf16, 0).value_or(std::string()); }

std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string TrimSpace(std::string_view s) {
    size_t start = 0;
    while (start < s.size()) {
        size_t i = start;
        if (!isSpace(decodeOne(s, i)))
            break;
        start = i;
    }
    size_t end = s.size();
    while (end > start) {
        // Step back to the start of the last sequence.
        size_t b = end - 1;
        while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80)
            --b;
        size_t i = b;
        if (!isSpace(decodeOne(s, i)) || i != end)
            break;
        end = b;
    }
    return std::string(s.substr(start, end - start));
}

}  // namespace base
