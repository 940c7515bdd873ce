#pragma once
// The one way the window makes a bitmap to write pixels into: a 32-bit DIB section whose rows run
// top-down (as WIC and our own decoder deliver them, and as the badge's dot is drawn), at 96 DPI
// so that its pixels are taken as they are and the view does the scaling.

#include <windows.h>

#include "base/handles.h"

namespace ui {

// Null (and *bits null) when a side is not positive or GDI refuses. The pixels are BGRA, one
// DWORD each, `width` to a row with no padding; they belong to the bitmap.
base::UniqueHBitmap CreateTopDownDib(HDC dc, int width, int height, void** bits);

}  // namespace ui
