#pragma once
// The support password (support.pwd, protected for the current user) and the reload marker
// (password.stamp) that tells server supervision whether the running server holds the password
// on disk. LoadOrCreatePassword itself is declared in engine.h.
//
// Threading: every function here may be called from the start-up task, the refresh loop and the
// install task at once; writes of support.pwd and password.stamp are serialised in the process.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace engine {

// No I, O, l, 0 or 1: the password is read out over the telephone.
inline constexpr std::string_view passwordAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
inline constexpr size_t kGeneratedPasswordLength = 8;
inline constexpr size_t kMinPasswordLength = 6;
// In UTF-8 bytes; what the elevated run reads through its pipe (full_access.h) is no more.
inline constexpr size_t kMaxPasswordLength = 256;

// The one rule of what a support password may be, asked by the reader of support.pwd, the
// elevated run and the configuration writer alike, so that a password the window shows works for
// the per-user engine and the service's: valid UTF-8 of kMinPasswordLength to kMaxPasswordLength
// bytes, nothing that trimming would take off either end, no control character (C0, DEL, C1) and
// no line or paragraph separator (the window and the agent's keyboard cannot show or type a line
// break). Quotes and backslashes are fine: the configuration writer escapes them.
// nullptr when the password may be used, else what breaks the rule.
const char* passwordRuleBreach(std::string_view password);
inline bool IsUsablePassword(std::string_view password) { return passwordRuleBreach(password) == nullptr; }

// SHA-256 of the password's UTF-8 bytes as 64 lower-case hex digits ("" if CNG fails).
std::string PasswordDigest(std::string_view password);

// True while password.stamp is missing or still says "reload:" for a password the server has
// not loaded yet.
bool passwordNeedsServerReload(const std::string& password);
// Best effort: records that the running server has loaded this password.
void markPasswordLoaded(const std::string& password);

// Held by every writer of support.pwd or password.stamp (ApplyLockedConfig raises the marker
// under it). Lock order: the configuration lock first, then this one.
std::unique_lock<std::mutex> lockPasswordFiles();
// Best effort: writes "reload:" and the digest. The caller holds lockPasswordFiles().
void raisePasswordReloadMarker(const std::string& password);

// DPAPI for the current user, no entropy, never a prompt: how support.pwd and a new password kept
// aside are stored.
base::Result<std::string> protectForUser(std::string_view plain);
std::optional<std::string> unprotectForUser(std::string_view blob);

// Internals, exposed for tests.

// Maps one random byte to an alphabet index without modulo bias: bytes past the largest
// multiple of the alphabet size are rejected (nullopt) and the caller draws again.
std::optional<size_t> passwordIndexFromByte(unsigned char b);
// The trimmed text of a file that did not unprotect, when it can be a password at all: valid
// UTF-8 without control characters. nullopt for anything else (binary bytes).
std::optional<std::string> plainTextPassword(std::string_view bytes);
// Where LoadOrCreatePassword keeps a stored password that breaks the rule before it makes a new
// one: text that someone may have used as the password is never thrown away unseen.
std::string rejectedPasswordPath();

}  // namespace engine
