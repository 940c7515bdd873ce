/*
 * Builds the launcher's paths from the user's environment variables, falling back to the profile
 * folder. The single-file paths all hang off RootDir(), so a change there moves them together,
 * while ConfigDir() is worked out separately from the roaming folder.
 */
#include "engine/paths.h"

namespace engine {


std::string RootDir() {
    std::string local = platform::Getenv("LOCALAPPDATA");
    if (!local.empty())
        return platform::JoinPath({local, "TavikDesk"});
    return platform::JoinPath({platform::Getenv("USERPROFILE"), "AppData", "Local", "TavikDesk"});
}

std::string ConfigDir() {
    std::string roaming = platform::Getenv("APPDATA");
    if (!roaming.empty())
        return platform::JoinPath({roaming, "TavikDesk", "config"});
    return platform::JoinPath({platform::Getenv("USERPROFILE"), "AppData", "Roaming", "TavikDesk", "config"});
}

std::string appStampPath() { return platform::JoinPath({RootDir(), "app.stamp"}); }
std::string idCachePath() { return platform::JoinPath({RootDir(), "support.id"}); }
std::string PasswordPath() { return platform::JoinPath({RootDir(), "support.pwd"}); }
std::string passwordStampPath() { return platform::JoinPath({RootDir(), "password.stamp"}); }
std::string pidPath() { return platform::JoinPath({RootDir(), "server.pid"}); }
std::string ThemePath() { return platform::JoinPath({RootDir(), "theme.txt"}); }

}  // namespace engine
