#pragma once
// Text is UTF-8 inside the program and UTF-16 at every Windows call; this is the one place
// where the two meet.

#include <optional>
#include <string>
#include <string_view>

namespace base {

// Invalid input yields nullopt rather than a replacement character: callers that must not
// pass a mangled path or name to Windows can tell.
std::optional<std::wstring> TryWiden(std::string_view utf8);
std::optional<std::string> TryNarrow(std::wstring_view utf16);

// Lenient forms for display and messages: invalid sequences become U+FFFD.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The code point of the UTF-8 sequence at s[i] (i < s.size()), with i moved past it. A byte that
// begins no well-formed sequence (a stray continuation byte, an overlong form, a surrogate,
// anything past U+10FFFF, a sequence cut short) gives kInvalidUtf8 and moves i by that one byte.
inline constexpr char32_t kInvalidUtf8 = 0xFFFFFFFF;
char32_t DecodeUtf8(std::string_view s, size_t& i);

// ASCII-only lower-casing, the way file names and class names are compared here.
std::string AsciiLower(std::string_view s);

// Trims the white space that Go's strings.TrimSpace trims (ASCII and Unicode spaces).
std::string TrimSpace(std::string_view s);

}  // namespace base
