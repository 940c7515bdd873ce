#pragma once
// Where every file of the launcher lives. Nothing is cached: each call reads the environment,
// so a test (or a changed profile) sees the new folders at once. Path functions never create
// anything; only the writers do.

#include <initializer_list>
#include <string>
#include <string_view>

namespace engine {

// Windows path cleaning: "/" becomes "\", "." elements go, ".." pops the previous element
// (never above a root), the volume (C:, \\server\share, \\?\...) is kept. "" cleans to ".".
std::string CleanPath(std::string_view path);
// Joins non-empty elements with "\" and cleans the result; all empty gives "".
std::string JoinPath(std::initializer_list<std::string_view> elems);
// The folder part of a path ("." when there is none), and the last element.
std::string DirName(std::string_view path);
std::string BaseName(std::string_view path);
// Length of the leading volume name ("C:", "\\server\share", "\\?\C:"), 0 when there is none.
size_t VolumeNameLength(std::string_view path);

// The value of an environment variable, "" when unset. Read afresh on every call.
std::string Getenv(std::string_view name);

std::string RootDir();
std::string ConfigDir();
std::string ExeDir();
// The running executable's full path, "" when Windows cannot tell.
std::string ExePath();

std::string appStampPath();
std::string idCachePath();
std::string PasswordPath();
std::string passwordStampPath();
std::string pidPath();
std::string ThemePath();

}  // namespace engine
