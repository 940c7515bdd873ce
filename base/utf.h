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

// ASCII-only lower-casing, the way file names and class names are compared here.
std::string AsciiLower(std::string_view s);

// Trims the white space that Go's strings.TrimSpace trims (ASCII and Unicode spaces).
std::string TrimSpace(std::string_view s);

}  // namespace base
