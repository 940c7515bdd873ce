#pragma once
// The byte resources compiled into the running image, read in place: the views point into the
// mapped image and stay valid for the life of the process.

#include <cstdint>
#include <span>
#include <string_view>

namespace engine {

std::span<const uint8_t> EngineArchiveResource();
// The SHA-256 of EngineArchiveResource as the build computed it, 64 lower-case hex digits ("" when
// the image has none).
std::string_view EngineArchiveDigestResource();
std::span<const uint8_t> FontRegularResource();
std::span<const uint8_t> FontBoldResource();
std::span<const uint8_t> IconFileResource();
// A file of the UI asset tree by its path ("uiassets/logo.png"); empty when there is none.
std::span<const uint8_t> UIAssetResource(std::string_view path);

}  // namespace engine
