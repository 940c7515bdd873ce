#pragma once
// The UI asset tree written into the root folder. EnsureUIAsset and EnsureLogo are declared in
// engine.h.

#include <string>

namespace engine {

std::string uiAssetsDir();

}  // namespace engine
