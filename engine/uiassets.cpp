// UI assets: files of the embedded "uiassets/" tree copied into the root folder on demand.

#include "engine/uiassets.h"

#include "engine/engine.h"
#include "platform/files.h"
#include "engine/paths.h"
#include "engine/resources.h"

namespace engine {

std::string uiAssetsDir() { return platform::JoinPath({RootDir(), "uiassets"}); }

std::string EnsureUIAsset(const std::string& name) {
    std::string dir = uiAssetsDir();
    (void)platform::MkdirAll(dir);
    auto data = UIAssetResource("uiassets/" + name);
    if (data.empty())
        return "";
    std::string path = platform::JoinPath({dir, name});
    // Best effort: a failed copy is written again on the next start.
    (void)platform::WriteWholeFile(path, {reinterpret_cast<const char*>(data.data()), data.size()});
    return path;
}

void EnsureLogo() { (void)EnsureUIAsset("logo.png"); }

}  // namespace engine
