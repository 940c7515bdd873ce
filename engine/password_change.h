#pragma once
// A new support password in place of the one in use ("رمز جدید" in the window).

#include <string>

#include "base/result.h"

namespace engine {

// The locked configuration with the new password and the reload marker raised first, then
// support.pwd replaced in one rename: a start reads support.pwd and writes the configuration from
// it, so a cut before the rename leaves the old password in use everywhere once the launcher
// starts again, and a cut after it the new one. A failure puts the old configuration back.
// The caller keeps every other writer of the configuration (the server's supervision) away
// meanwhile. The service's configuration is not touched: only the elevated run writes it.
base::Error ReplacePassword(const std::string& oldPassword, const std::string& newPassword);

}  // namespace engine
