#pragma once
// Folders that the elevated full-access run writes into or deletes from, handled so that an
// unelevated program cannot redirect it. A folder is opened once, checked on that handle (not a
// reparse point, owned by Administrators, SYSTEM or TrustedInstaller) and held without delete
// sharing while the work in it lasts, so it can be neither renamed nor replaced in between; a
// rename or a delete goes through the same handle. Every error carries its Win32 code
// (ERROR_REPARSE_POINT_ENCOUNTERED, ERROR_INVALID_OWNER, ERROR_DIRECTORY, ...).

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
    // Administrators full control, nobody else anything (the service runs as LocalSystem).
    ServiceConfig,
};
std::wstring dirSecuritySddl(DirSecurity kind);
// The descriptor of dirSecuritySddl in self-relative form; an error when Windows cannot parse it.
base::Result<base::UniqueLocalMem> dirSecurityDescriptor(DirSecurity kind);

// The password pipe the unelevated launcher serves: only SYSTEM and Administrators may open it
// (an elevated run; not the launcher's own filtered token, nor another user), and the owner (the
// launcher's user) keeps only the right to read the descriptor, not to change it.
std::wstring passwordPipeSddl();
// The mutex that keeps elevated runs one at a time: SYSTEM and Administrators only.
std::wstring runLockSddl();
base::Result<base::UniqueLocalMem> securityDescriptorFromSddl(const std::wstring& sddl);

// Every folder the elevated run makes or secures under its protected roots is made or secured by
// EnsureTrustedDir, and each such call is told to the recorder a test sets (nothing in the
// product sets one): the folder, whether it was made or an existing one secured, and the
// descriptor passed to Windows, self-relative, as passed.
struct SecuredFolderCall {
    std::string path;
    bool created = false;
    DirSecurity kind = DirSecurity::ProgramFolder;
    std::vector<BYTE> descriptor;
};
void setSecuredFolderRecorderForTest(std::function<void(const SecuredFolderCall&)> recorder);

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
// the folders above it, and reported. A path that does not exist is success. Each entry is
// opened relative to the handle of the folder that was listed (never by its full path again) and
// must be the file the listing named (its file id): one swapped in between is left.
base::Error RemoveTreeNoFollow(const std::string& path);
// The same for a folder already checked and held: its contents, then the folder itself through
// the held handle (deleted once the handle closes).
base::Error RemoveHeldTree(HeldDir& dir);
// Called between a folder's listing and the opening of each entry (tests only: a swap there).
void setBetweenListAndOpenForTest(std::function<void(const std::string& child)> hook);
// Deletes the plain files of `folder` whose names match, each opened through the folder's handle
// as the listing named it and checked on the handle that deletes it (never a folder, a reparse
// point or what a link leads to). A read-only file goes too. The paths deleted.
base::Result<std::vector<std::string>> DeleteMatchingPlainFiles(const std::string& folder,
                                                               const std::function<bool(std::string_view)>& matches);

}  // namespace engine
