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

// With the service installed the new password reaches it first, through the elevated run, and
// support.pwd only afterwards. So that a cut in between loses nothing, the new password is kept
// aside before the run (support.pwd.new, protected for the user, with a change mark the run
// leaves beside the protected copy once the service's configuration holds it).
struct PendingPassword {
    std::string password;
    std::string mark;  // kPasswordMarkLength hex digits (full_access.h)
};
base::Result<PendingPassword> KeepPendingPassword(const std::string& newPassword);
// Best effort: the next start drops a pending password whose mark it does not find anyway.
void DropPendingPassword();
std::string pendingPasswordPath();

// At start, before support.pwd is read: a pending password whose mark the elevated run left
// (ProtectedPasswordMarkPath) is the one the service holds and replaces support.pwd; any other
// goes. Best effort. One look at the disk when nothing is pending.
void SettlePendingPassword();
// The same against the mark in `markPath` (tests).
void settlePendingPassword(const std::string& markPath);

}  // namespace engine
