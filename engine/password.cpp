#include "engine/password.h"

#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <cstdio>

#include "base/handles.h"
#include "base/utf.h"
#include "base/win_error.h"
#include "platform/digest.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "engine/password_change.h"
#include "engine/paths.h"

namespace engine {
namespace {

std::mutex gPasswordFilesMutex;

base::Error ntError(NTSTATUS status, const std::string& context) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return base::Error::Msg(context + ": " + code);
}

// Well-formed UTF-8 (base::DecodeUtf8: no overlong forms, no surrogates, nothing past U+10FFFF)
// with no C0 or C1 control character and no DEL.
bool isTextWithoutControls(std::string_view s, bool forbidLineBreaks = false) {
    for (size_t i = 0; i < s.size();) {
        const char32_t cp = base::DecodeUtf8(s, i);
        if (cp == base::kInvalidUtf8)
            return false;
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
            return false;
        if (forbidLineBreaks && (cp == 0x2028 || cp == 0x2029))
            return false;
    }
    return true;
}

// Caller holds the password-files lock. The root folder may not exist yet when the
// configuration is written before the password file (a test, or a profile wiped meanwhile).
void writePasswordStamp(std::string_view content) {
    (void)platform::MkdirAll(RootDir());
    (void)platform::WriteFileAtomic(passwordStampPath(), content);  // best effort: retried on the next call
}

}  // namespace

const char* passwordRuleBreach(std::string_view password) {
    if (password.size() < kMinPasswordLength)
        return "shorter than it may be";
    if (password.size() > kMaxPasswordLength)
        return "longer than it may be";
    if (!isTextWithoutControls(password, true))
        return "not UTF-8 text, or it holds a control character or a line break";
    if (base::TrimSpace(password).size() != password.size())
        return "begins or ends with white space";
    return nullptr;
}

std::string rejectedPasswordPath() { return platform::JoinPath({RootDir(), "support.pwd.rejected"}); }

std::unique_lock<std::mutex> lockPasswordFiles() { return std::unique_lock<std::mutex>(gPasswordFilesMutex); }

std::string PasswordDigest(std::string_view password) {
    return platform::Sha256Hex({reinterpret_cast<const uint8_t*>(password.data()), password.size()});
}

std::optional<size_t> passwordIndexFromByte(unsigned char b) {
    constexpr size_t n = passwordAlphabet.size();
    constexpr size_t limit = 256 - 256 % n;  // 228 = 4 * 57
    if (b >= limit)
        return std::nullopt;
    return b % n;
}

base::Result<std::string> GeneratePassword() {
    std::string out;
    while (out.size() < kGeneratedPasswordLength) {
        unsigned char buf[32];
        NTSTATUS st = BCryptGenRandom(nullptr, buf, sizeof buf, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(st))
            return base::Result<std::string>::Fail(ntError(st, "مولد تصادفی سیستم پاسخ نداد"));
        for (unsigned char b : buf) {
            if (out.size() == kGeneratedPasswordLength)
                break;
            if (auto idx = passwordIndexFromByte(b))
                out.push_back(passwordAlphabet[*idx]);
        }
    }
    return base::Result<std::string>::Ok(std::move(out));
}

base::Result<std::string> protectForUser(std::string_view plain) {
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return base::Result<std::string>::Fail(base::LastError("رمزگذاری رمز پشتیبانی ممکن نشد"));
    std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return base::Result<std::string>::Ok(std::move(blob));
}

std::optional<std::string> unprotectForUser(std::string_view blob) {
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB out{};
    if (blob.empty() ||
        !CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return plain;
}

std::optional<std::string> plainTextPassword(std::string_view bytes) {
    std::string text = base::TrimSpace(bytes);
    // Trimmed first: a hand-written file usually ends in a line break.
    if (!isTextWithoutControls(text))
        return std::nullopt;
    return text;
}

base::Result<std::string> LoadOrCreatePassword() {
    // A new password the service took before support.pwd had it (a cut in between) comes first.
    SettlePendingPassword();
    auto lock = lockPasswordFiles();
    (void)platform::MkdirAll(RootDir());  // a failure shows in the write below
    const std::string path = PasswordPath();
    // support.pwd is written only when it changes: what a cut in its write left goes here.
    platform::RemoveLeftoverTemps(path);
    // A password file held by another program (a scanner, a backup) is waited for and, if it
    // stays unreadable, reported: replacing it would change the password behind the agent's back.
    auto stored = platform::ReadFileIfExists(path);
    if (!stored.ok())
        return base::Result<std::string>::Fail(stored.error.wrap("رمز پشتیبانی خوانده نشد: "));
    if (stored.value) {
        const std::string& bytes = *stored.value;
        std::optional<std::string> password;
        bool plain = false;
        if (auto unprotected = unprotectForUser(bytes)) {
            password = base::TrimSpace(*unprotected);
        } else {
            password = plainTextPassword(bytes);
            plain = true;
        }
        if (password && IsUsablePassword(*password)) {
            if (plain) {
                // Best effort: the password stands either way; the next start tries again.
                if (auto blob = protectForUser(*password); blob.ok())
                    (void)platform::WriteFileAtomic(path, blob.value);
            }
            return base::Result<std::string>::Ok(std::move(*password));
        }
        // Text that may have been someone's password (a hand-written file, or one the per-user
        // engine took before there was one rule) but that one of the engines could not take: kept
        // beside as it was, so that it is not lost without a trace. Bytes that are no text of a
        // password's length were no password anyone could use, and simply go.
        if (password && password->size() >= kMinPasswordLength && base::TryWiden(*password))
            (void)platform::WriteFileAtomic(rejectedPasswordPath(), bytes);  // best effort
    }
    auto generated = GeneratePassword();
    if (!generated.ok())
        return generated;
    auto blob = protectForUser(generated.value);
    if (!blob.ok())
        return base::Result<std::string>::Fail(blob.error);
    if (auto err = platform::WriteFileAtomic(path, blob.value))
        return base::Result<std::string>::Fail(err.wrap("ذخیره رمز پشتیبانی ممکن نشد: "));
    return generated;
}

bool passwordNeedsServerReload(const std::string& password) {
    auto stamp = platform::ReadFileIfExists(passwordStampPath());
    // A marker that exists but cannot be read is no reason to restart a running server (and end
    // a session in progress); it stays on disk for the next call that can read it.
    if (!stamp.ok())
        return false;
    if (!stamp.value)
        return true;
    std::string text = base::TrimSpace(*stamp.value);
    if (text == PasswordDigest(password))
        return false;
    if (text.size() < 7)
        return false;
    return text.starts_with("reload:");
}

void markPasswordLoaded(const std::string& password) {
    auto lock = lockPasswordFiles();
    writePasswordStamp(PasswordDigest(password));
}

void raisePasswordReloadMarker(const std::string& password) {
    writePasswordStamp("reload:" + PasswordDigest(password));
}

}  // namespace engine
