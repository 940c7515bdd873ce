#pragma once
// Folders that the elevated full-access run writes into or deletes from, handled so that an
// unelevated program cannot redirect it. A folder is opened once, checked on that handle (not a
// reparse point, owned by Administrators, SYSTEM or TrustedInstaller) and held without delete
// sharing while the work in it lasts, so it can be neither renamed nor replaced in between; a
// rename or a delete goes through the same handle. Every error carries its Win32 code
// (ERROR_REPARSE_POINT_ENCOUNTERED, ERROR_INVALID_OWNER, ERROR_DIRECTORY, ...).

#include <windows.h>

#include <string>

#include "base/handles.h"
#include "base/result.h"

// Windows' own codes that MinGW's headers lack.
#ifndef ERROR_REPARSE_POINT_ENCOUNTERED
#define ERROR_REPARSE_POINT_ENCOUNTERED 4395L
#endif
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif

namespace engine {

// The security descriptors the elevated run gives the folders it makes. Every ACE is inherited by
// the files and folders below (object and container inherit), the DACL is protected (nothing
// comes down from above) and the owner is Administrators.
enum class DirSecurity {
    // %ProgramFiles%\TavikDesk, as Program Files itself is: SYSTEM and Administrators full control,
    // Users and the two application-package groups read and execute, nobody else anything.
    ProgramFolder,
    // The service's configuration, which holds the support password in plain text: SYSTEM and
    // Administrators full control, LocalService modify, nobody else anything.
    ServiceConfig,
};
std::wstring dirSecuritySddl(DirSecurity kind);
// The descriptor of dirSecuritySddl in self-relative form; an error when Windows cannot parse it.
base::Result<base::UniqueLocalMem> dirSecurityDescriptor(DirSecurity kind);

bool runningUnderWine();
// Whether a folder so owned may be trusted. `wineUser` is null on Windows: there only
// Administrators, SYSTEM and TrustedInstaller count. Wine keeps no Windows owner of a file: it
// reports every file of the prefix's Unix user as owned by the token's user (and another Unix
// user's as Anonymous), so under Wine that user, passed as `wineUser`, counts as well.
bool isTrustedOwner(PSID owner, PSID wineUser);

// A folder opened and checked, held until the object goes.
class HeldDir {
public:
    HeldDir() = default;
    HeldDir(base::UniqueFile handle, std::string path) : handle_(std::move(handle)), path_(std::move(path)) {}
    HANDLE handle() const { return handle_.get(); }
    const std::string& path() const { return path_; }
    bool valid() const { return handle_.valid(); }
    void close() { handle_.reset(); }

    // Renames the held folder itself (within its volume); it keeps being held.
    base::Error renameTo(const std::string& newPath);
    // Marks the held folder for deletion, done once it is empty and the handle closes.
    base::Error deleteOnClose();

private:
    base::UniqueFile handle_;
    std::string path_;
};

// An existing folder, checked and held.
base::Result<HeldDir> OpenTrustedDir(const std::string& path);
// The folder, created with the descriptor when it does not exist (its parent must), checked and
// held; one that existed is given the descriptor (the one it had is not relied on).
base::Result<HeldDir> EnsureTrustedDir(const std::string& path, DirSecurity kind);
// The folder and every folder above it up to its volume's root: each must exist, be no reparse
// point and have a trusted owner. Nothing is held.
base::Error CheckTrustedChain(const std::string& path);
// Fails when the path or one of the folders above it, below its volume's root, is a reparse point;
// missing ones are skipped.
base::Error CheckNoReparseOnTheWay(const std::string& path);

// Deletes a folder tree without ever following a reparse point: one found inside is left, with
// the folders above it, and reported. A path that does not exist is success.
base::Error RemoveTreeNoFollow(const std::string& path);
// Deletes one plain file through a handle on the file itself (opened without following a
// reparse point, checked to be neither a folder nor a reparse point), so that what was checked is
// what goes. A read-only file goes too.
base::Error DeletePlainFile(const std::string& path);

}  // namespace engine
