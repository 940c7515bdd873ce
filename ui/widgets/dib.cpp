/*
 * Allocates a GDI bitmap and passes out a pointer to its pixels, which stays valid only as long as
 * the returned handle does.
 */
#include "ui/widgets/dib.h"

namespace ui {

base::UniqueHBitmap CreateTopDownDib(HDC dc, int width, int height, void** bits) {
    *bits = nullptr;
    if (width <= 0 || height <= 0)
        return base::UniqueHBitmap();
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;  // negative: the first row is the top one
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    bi.bmiHeader.biXPelsPerMeter = bi.bmiHeader.biYPelsPerMeter = 3780;  // 96 DPI
    base::UniqueHBitmap bmp(CreateDIBSection(dc, &bi, DIB_RGB_COLORS, bits, nullptr, 0));
    // Cleared again, so a caller may test either the handle or the pointer.
    if (!bmp)
        *bits = nullptr;
    return bmp;
}

}  // namespace ui
