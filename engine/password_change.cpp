/*
 * Puts a new support password in force in one of two ways. ReplacePassword does it in one go: the
 * locked configuration, then support.pwd, with the old configuration applied again if the file
 * write fails. The other way has two stages: KeepPendingPassword stores password and mark in
 * support.pwd.new, and a later settle compares that mark with the one at markPath, then either
 * moves the password into support.pwd or drops it. The file writes and removals made directly here
 * hold lockPasswordFiles().
 */
#include "engine/password_change.h"

#include <windows.h>

#include <bcrypt.h>

#include "base/utf.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "engine/full_access/full_access.h"
#include "engine/password.h"
#include "engine/paths.h"

namespace engine {
namespace {

base::Result<std::string> newPasswordMark() {
    using R = base::Result<std::string>;
    // Each random byte becomes two hex digits, high half first (0xA7 gives "a7"), so half as many
    // bytes as digits are drawn.
    unsigned char bytes[kPasswordMarkLength / 2];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return R::Fail(base::Error::WithCode(ERROR_GEN_FAILURE, "مولد تصادفی سیستم پاسخ نداد"));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string mark;
    for (unsigned char b : bytes) {
        mark.push_back(kHex[b >> 4]);
        mark.push_back(kHex[b & 15]);
    }
    return R::Ok(std::move(mark));
}

// The mark, a line break, the password: what support.pwd.new holds once unprotected.
std::optional<PendingPassword> readPending(const std::string& path) {
    auto stored = platform::ReadFileIfExists(path);
    if (!stored.ok() || !stored.value)
        return std::nullopt;
    auto plain = unprotectForUser(*stored.value);
    if (!plain)
        return std::nullopt;
    // A valid mark holds no line break, so the first one is the separator; a later one would stay
    // in the password, which the rule below then turns down.
    const size_t end = plain->find('\n');
    if (end == std::string::npos)
        return std::nullopt;
    PendingPassword pending{plain->substr(end + 1), plain->substr(0, end)};
    if (!isPasswordMark(pending.mark) || !IsUsablePassword(pending.password))
        return std::nullopt;
    return pending;
}

}  // namespace

base::Error ReplacePassword(const std::string& oldPassword, const std::string& newPassword) {
    // Protected before anything is touched: a failure here leaves configuration and support.pwd as
    // they were.
    auto blob = protectForUser(newPassword);
    if (!blob.ok())
        return blob.error;
    if (auto err = ApplyLockedConfig(newPassword, true))
        return err;
    base::Error stored;
    {
        // Held for the write alone: ApplyLockedConfig raises the marker under this same
        // non-recursive mutex, so the rollback below would deadlock if the lock were still held.
        auto lock = lockPasswordFiles();
        stored = platform::WriteFileAtomic(PasswordPath(), blob.value);
    }
    if (stored) {
        // Best effort: left as it is, the next start writes it from support.pwd anyway.
        (void)ApplyLockedConfig(oldPassword, true);
        return stored.wrap("ذخیره رمز پشتیبانی ممکن نشد: ");
    }
    return base::NoError();
}

std::string pendingPasswordPath() { return platform::JoinPath({RootDir(), "support.pwd.new"}); }

// newPassword must already pass IsUsablePassword: it is not checked here, and readPending would
// refuse it, so the settle would delete it.
base::Result<PendingPassword> KeepPendingPassword(const std::string& newPassword) {
    using R = base::Result<PendingPassword>;
    auto mark = newPasswordMark();
    if (!mark.ok())
        return R::Fail(mark.error);
    auto blob = protectForUser(mark.value + "\n" + newPassword);
    if (!blob.ok())
        return R::Fail(blob.error);
    auto lock = lockPasswordFiles();
    if (auto err = platform::WriteFileAtomic(pendingPasswordPath(), blob.value))
        return R::Fail(err.wrap("ذخیره رمز پشتیبانی ممکن نشد: "));
    return R::Ok(PendingPassword{newPassword, std::move(mark.value)});
}

void DropPendingPassword() {
    auto lock = lockPasswordFiles();
    const std::string path = pendingPasswordPath();
    if (!platform::PathMissing(path))
        (void)platform::RemoveFile(path);
}

void SettlePendingPassword() {
    // The start's usual way: one look, and Program Files not asked for.
    if (!platform::PathMissing(pendingPasswordPath()))
        settlePendingPassword(ProtectedPasswordMarkPath());
}

void settlePendingPassword(const std::string& markPath) {
    const std::string path = pendingPasswordPath();
    if (platform::PathMissing(path))
        return;
    auto lock = lockPasswordFiles();
    if (auto pending = readPending(path)) {
        auto mark = markPath.empty() ? base::Result<std::optional<std::string>>::Ok(std::nullopt)
                                     : platform::ReadFileIfExists(markPath);
        // A mark that cannot be read now is asked again at the next start: the pending password stays.
        if (!mark.ok())
            return;
        if (mark.value && base::TrimSpace(*mark.value) == pending->mark) {
            // support.pwd is written before support.pwd.new is removed, so a cut in between leaves
            // both and the next start can repeat the replacement.
            auto blob = protectForUser(pending->password);
            // Not replaced: kept for the next start, which tries again.
            if (!blob.ok() || platform::WriteFileAtomic(PasswordPath(), blob.value))
                return;
        }
    }
    (void)platform::RemoveFile(path);
}

}  // namespace engine
