#include "engine/password_change.h"

#include "engine/engine.h"
#include "engine/files.h"
#include "engine/password.h"
#include "engine/paths.h"

namespace engine {

base::Error ReplacePassword(const std::string& oldPassword, const std::string& newPassword) {
    auto blob = protectForUser(newPassword);
    if (!blob.ok())
        return blob.error;
    if (auto err = ApplyLockedConfig(newPassword, true))
        return err;
    base::Error stored;
    {
        auto lock = lockPasswordFiles();
        stored = WriteFileAtomic(PasswordPath(), blob.value);
    }
    if (stored) {
        // Best effort: left as it is, the next start writes it from support.pwd anyway.
        (void)ApplyLockedConfig(oldPassword, true);
        return stored.wrap("ذخیره رمز پشتیبانی ممکن نشد: ");
    }
    return base::NoError();
}

}  // namespace engine
