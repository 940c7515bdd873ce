#pragma once
// PNG images for the window, decoded through WIC into 32bpp premultiplied BGRA DIB sections
// (what AlphaBlend draws).

#include <string>

#include "base/handles.h"
#include "base/result.h"

namespace ui {

class ImageView;

// An empty path fails as "file does not exist".
base::Result<base::UniqueHBitmap> loadPNG(const std::string& path);
// loadPNG(EnsureUIAsset(name)); null on any failure.
base::UniqueHBitmap loadAssetPNG(const std::string& name);
// Puts the asset's image into view when both exist.
void setImageViewPNG(ImageView* view, const std::string& name);

}  // namespace ui
