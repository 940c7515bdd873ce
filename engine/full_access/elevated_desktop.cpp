// The desktop items that removal deletes: plain files named for TavikDesk's tray or uninstaller,
// left by older installers. The elevated run cleans the public Desktop only: its own token's
// Desktop is an administrator's who typed their credentials, never the user's, and under
// same-user elevation the user's registry could point it anywhere. The user's own Desktop is
// cleaned by the unelevated launcher once a removal is done. Only plain files of those names go,
// each opened through its folder's handle and checked on the handle that deletes it, never a
// folder or what a link leads to.

#include <windows.h>
#include <shlobj.h>

#include "base/handles.h"
#include "base/utf.h"
#include "engine/full_access/elevated.h"
#include "engine/paths.h"
#include "platform/path.h"
#include "engine/full_access/secure_dirs.h"
#include "engine/full_access/service_state.h"

namespace engine {

bool isDesktopItemName(std::string_view name) {
    const std::string lower = base::AsciiLower(name);
    return lower.find("tavikdesk") != std::string::npos &&
           (lower.find("tray") != std::string::npos || lower.find("uninstall") != std::string::npos);
}

std::string publicDesktopFolder() { return platform::KnownFolder(FOLDERID_PublicDesktop); }
std::string userDesktopFolder() { return platform::KnownFolder(FOLDERID_Desktop); }

std::vector<std::string> removeDesktopItems(const std::vector<std::string>& folders) {
    std::vector<std::string> deleted;
    for (const std::string& folder : folders) {
        if (folder.empty())
            continue;
        auto gone = DeleteMatchingPlainFiles(folder, isDesktopItemName);
        if (gone.ok())
            deleted.insert(deleted.end(), gone.value.begin(), gone.value.end());
    }
    return deleted;
}

std::vector<std::string> RemoveUserDesktopItems() { return removeDesktopItems({userDesktopFolder()}); }

}  // namespace engine
