#pragma once
// PNG images for the window, as 32bpp premultiplied BGRA DIB sections (what AlphaBlend draws):
// decoded by our own decoder (png_decode.h) where it reads the file, else through WIC.

#include <functional>
#include <string>

#include "base/handles.h"
#include "base/result.h"

namespace ui {

class ImageView;

// An empty path fails as "file does not exist". With maxEdge > 0 a larger image is scaled
// down (aspect kept) so that neither side exceeds it: a view keeps only the pixels it shows.
base::Result<base::UniqueHBitmap> loadPNG(const std::string& path, int maxEdge = 0);
// loadPNG(EnsureUIAsset(name)); null on any failure.
base::UniqueHBitmap loadAssetPNG(const std::string& name, int maxEdge = 0);
// Puts the asset's image into view when both exist, decoded when the view paints, at the size
// it shows it, and again when that grows (a move to a monitor of higher dpi).
void setImageViewPNG(ImageView* view, const std::string& name);

}  // namespace ui
