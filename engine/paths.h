#pragma once
// Where every file of the launcher lives. Nothing is cached: each call reads the environment,
// so a test (or a changed profile) sees the new folders at once. Path functions never create
// anything; only the writers do.

#include <string>

#include "platform/path.h"

namespace engine {

std::string RootDir();
std::string ConfigDir();
std::string appStampPath();
std::string idCachePath();
std::string PasswordPath();
std::string passwordStampPath();
std::string pidPath();
std::string ThemePath();

}  // namespace engine
