/*
 * Checks that ui::CreateTopDownDib yields a 32-bit, unpadded bitmap with its top row first for
 * positive sizes, and nothing for a zero or negative side. One table drives both outcomes; a
 * bitmap that was made is read back through GetObjectW and then drawn on with GDI.
 */
#include "ui/widgets/dib.h"

#include <gtest/gtest.h>

namespace {

TEST(TopDownDib, ThirtyTwoBitsTopDownAtNinetySixDpiOrNothing) {
    struct Case {
        const char* why;
        int w, h;
        bool made;
    } cases[] = {
        {"a square", 12, 12, true},
        {"wider than tall", 30, 1, true},
        {"taller than wide", 1, 40, true},
        {"no width", 0, 10, false},
        {"no height", 10, 0, false},
        {"a negative side is no bottom-up request", 10, -10, false},
    };
    for (const auto& c : cases) {
        // Starts non-null, so the null check for a refused size shows that the call itself cleared
        // the pointer.
        void* bits = reinterpret_cast<void*>(1);
        base::UniqueHBitmap bmp = ui::CreateTopDownDib(nullptr, c.w, c.h, &bits);
        ASSERT_EQ(static_cast<bool>(bmp), c.made) << c.why;
        if (!c.made) {
            EXPECT_EQ(bits, nullptr) << c.why;
            continue;
        }
        ASSERT_NE(bits, nullptr) << c.why;
        DIBSECTION ds{};
        ASSERT_EQ(GetObjectW(bmp.get(), sizeof(ds), &ds), static_cast<int>(sizeof(ds))) << c.why;
        EXPECT_EQ(ds.dsBm.bmBits, bits) << c.why;
        EXPECT_EQ(ds.dsBm.bmWidth, c.w) << c.why;
        EXPECT_EQ(ds.dsBm.bmHeight, c.h) << c.why;
        EXPECT_EQ(ds.dsBm.bmBitsPixel, 32) << c.why;
        EXPECT_EQ(ds.dsBm.bmWidthBytes, c.w * 4) << c.why;  // no row padding
        EXPECT_EQ(ds.dsBmih.biCompression, static_cast<DWORD>(BI_RGB)) << c.why;
        EXPECT_EQ(ds.dsBmih.biXPelsPerMeter, 3780) << c.why;
        // Top-down: the pixel GDI draws at the top left is the first in memory.
        HDC dc = CreateCompatibleDC(nullptr);
        ASSERT_NE(dc, nullptr);
        HGDIOBJ old = SelectObject(dc, bmp.get());
        SetPixelV(dc, 0, 0, RGB(0x11, 0x22, 0x33));
        // GDI may batch drawing calls; the pixel is certain to be in memory only after the flush.
        GdiFlush();
        // The mask drops the unused top byte of the 0x00RRGGBB pixel.
        EXPECT_EQ(static_cast<const DWORD*>(bits)[0] & 0xFFFFFF, 0x112233u) << c.why;
        SelectObject(dc, old);
        DeleteDC(dc);
    }
}

}  // namespace
