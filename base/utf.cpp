/*
 * Converts between UTF-8 and UTF-16 and does small text work on UTF-8. Both directions measure
 * first and convert second, and the flags handed down decide whether malformed input fails or is
 * replaced. Trimming goes through the decoder one code point at a time, so a multi-byte space is
 * removed whole and a malformed byte ends the trim.
 */
#include "base/utf.h"

#include <windows.h>

namespace base {
namespace {

std::optional<std::wstring> widen(std::string_view utf8, DWORD flags) {
    // The API fails on a zero length, which would be taken for malformed text below.
    if (utf8.empty())
        return std::wstring();
    // Given an explicit length, the call counts no terminator, and NULs inside the text survive.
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

bool isSpace(char32_t cp) {
    switch (cp) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

}  // namespace

char32_t DecodeUtf8(std::string_view s, size_t& i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t len;
    if (c < 0x80) {
        cp = c;
        len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {  // C0 and C1 could only begin overlong forms
        cp = c & 0x1F;
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        cp = c & 0x0F;
        len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
        cp = c & 0x07;
        len = 4;
    } else {
        ++i;
        return kInvalidUtf8;
    }
    // Must come before the loop, which reads up to s[i + len - 1].
    if (i + len > s.size()) {
        ++i;
        return kInvalidUtf8;
    }
    for (size_t k = 1; k < len; ++k) {
        const unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return kInvalidUtf8;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 assembles to 0, ED A0 80 to 0xD800, F4
    // 90 80 80 to 0x110000.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kInvalidUtf8;
    }
    i += len;
    return cp;
}

std::optional<std::wstring> TryWiden(std::string_view utf8) { return widen(utf8, MB_ERR_INVALID_CHARS); }
std::optional<std::string> TryNarrow(std::wstring_view utf16) { return narrow(utf16, WC_ERR_INVALID_CHARS); }
// A failed conversion and an empty input both come back as an empty string.
std::wstring Widen(std::string_view utf8) { return widen(utf8, 0).value_or(std::wstring()); }
std::string Narrow(std::wstring_view utf16) { return narrow(utf16, 0).value_or(std::string()); }

std::string AsciiLower(std::string_view s) {
    std::string out(s);
    // Bytes of multi-byte sequences are 0x80 or above, so they stay unchanged.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string TrimSpace(std::string_view s) {
    size_t start = 0;
    while (start < s.size()) {
        size_t i = start;
        if (!isSpace(DecodeUtf8(s, i)))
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
        // The sequence must end exactly at end: in "a \x80" the step back passes the stray byte to
        // the space, i stops at 2 while end is 3, and nothing is cut.
        if (!isSpace(DecodeUtf8(s, i)) || i != end)
            break;
        end = b;
    }
    return std::string(s.substr(start, end - start));
}

}  // namespace base
