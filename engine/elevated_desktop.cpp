// The desktop items that removal deletes: plain files named for TavikDesk's tray or uninstaller,
// left by older installers. The folders are the shell's, which the user's registry may point
// anywhere, and the run is elevated: only plain files of those names go, each checked and deleted
// through one handle on the file itself, never a folder or what a link leads to.

#include <windows.h>
#include <shlobj.h>

#include <algorithm>

#include "base/handles.h"
#include "base/utf.h"
#include "engine/elevated.h"
#include "engine/paths.h"
#include "engine/secure_dirs.h"

namespace engine {
namespace {

std::string knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    std::string out = SUCCEEDED(hr) && path ? base::Narrow(path) : std::string();
    CoTaskMemFree(path);
    return out;
}

}  // namespace

bool isDesktopItemName(std::string_view name) {
    const std::string lower = base::AsciiLower(name);
    return lower.find("tavikdesk") != std::string::npos &&
           (lower.find("tray") != std::string::npos || lower.find("uninstall") != std::string::npos);
}

std::vector<std::string> desktopFolders() {
    std::vector<std::string> out;
    for (const std::string& dir : {knownFolder(FOLDERID_Desktop), knownFolder(FOLDERID_PublicDesktop)}) {
        if (!dir.empty() && std::find(out.begin(), out.end(), dir) == out.end())
            out.push_back(dir);
    }
    return out;
}

std::vector<std::string> removeDesktopItems(const std::vector<std::string>& folders) {
    std::vector<std::string> deleted;
    for (const std::string& folder : folders) {
        auto wfolder = base::TryWiden(folder);
        if (!wfolder || wfolder->empty())
            continue;
        WIN32_FIND_DATAW fd;
        base::UniqueFindHandle find(
            FindFirstFileExW((*wfolder + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
        if (!find)
            continue;
        do {
            const std::string name = base::Narrow(fd.cFileName);
            if (!isDesktopItemName(name) ||
                (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
                continue;
            // Looked at again on the handle that deletes it: what was found may have been swapped.
            const std::string path = JoinPath({folder, name});
            if (!DeletePlainFile(path))
                deleted.push_back(path);
        } while (FindNextFileW(find.get(), &fd));
    }
    return deleted;
}

}  // namespace engine
