#pragma once
// Theme record and links. SetThemeMode and OpenURL are declared in engine.h.

#include <string>
#include <string_view>

namespace engine {

// The URL as it is handed to cmd: characters that would end cmd's quoting or its command line
// (the double quote, control characters) percent-encoded, as they would be in a well-formed
// URL anyway; everything else untouched.
std::string cmdSafeURL(std::string_view url);

// The command line of cmd for OpenURL; the URL travels in the environment variable
// kOpenURLVariable of the child.
std::wstring openURLCommandLine(const std::wstring& cmdPath);

inline constexpr const wchar_t* kOpenURLVariable = L"TAVIKDESK_OPEN_URL";

}  // namespace engine
