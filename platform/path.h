#pragma once
// Windows paths as text, the environment and the running executable's own path. Nothing is
// cached: each call reads the environment afresh.

#include <guiddef.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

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

// The value of an environment variable, "" when unset.
std::string Getenv(std::string_view name);

// A shell known folder (FOLDERID_...), whether or not it exists yet; "" when Windows has none.
std::string KnownFolder(const GUID& id);

std::string ExeDir();
// The running executable's full path, "" when Windows cannot tell.
std::string ExePath();

}  // namespace platform
