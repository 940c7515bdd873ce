#include "ui/icons.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "support/profile.h"
#include "support/ui_window.h"
#include "ui/widgets.h"

namespace {

// The width of an icon's image, 0 when the handle is no icon (any more).
int iconSize(HICON icon) {
    ICONINFO ii{};
    if (!icon || !GetIconInfo(icon, &ii))
        return 0;
    BITMAP bm{};
    GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof(bm), &bm);
    if (ii.hbmColor)
        DeleteObject(ii.hbmColor);
    if (ii.hbmMask)
        DeleteObject(ii.hbmMask);
    return bm.bmWidth;
}

HICON shown(HWND w, WPARAM which) {
    return reinterpret_cast<HICON>(SendMessageW(w, WM_GETICON, which, 0));
}

// The caption's small and large icons at the sizes Windows asks for at the window's dpi, the
// notification area's at the small size of its dpi (the window's on the primary monitor); after
// each dpi change all three again, and the ones they replace are freed.
TEST(WindowIcons, EachAtItsSizeForTheDpiAndAgainAfterAChange) {
    testsupport::TempProfile profile;  // the icon file is written into it
    std::string err;
    auto w = testsupport::MakeTestWindow(&err);
    ASSERT_TRUE(w) << err;
    ui::WindowIcons icons;
    ASSERT_TRUE(icons.attach(*w));
    HWND h = w->hwnd();
    ASSERT_EQ(w->dpi(), 96u);
    ASSERT_EQ(ui::TrayDpi(h, 144), 144u) << "the window is on the primary monitor";
    // Else the test could not tell the sizes apart.
    ASSERT_NE(GetSystemMetricsForDpi(SM_CXSMICON, 144), GetSystemMetricsForDpi(SM_CXSMICON, 96));

    HICON before[3] = {};
    for (UINT dpi : {96u, 144u, 120u, 96u}) {
        if (dpi != w->dpi()) {
            RECT r{0, 0, ui::ScaleForDpi(440, dpi), ui::ScaleForDpi(620, dpi)};
            SendMessageW(h, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&r));
        }
        const int small = GetSystemMetricsForDpi(SM_CXSMICON, dpi), large = GetSystemMetricsForDpi(SM_CXICON, dpi);
        EXPECT_EQ(iconSize(shown(h, ICON_SMALL)), small) << dpi;
        EXPECT_EQ(iconSize(shown(h, ICON_BIG)), large) << dpi;
        EXPECT_EQ(shown(h, ICON_SMALL), icons.smallIcon()) << dpi;
        EXPECT_EQ(shown(h, ICON_BIG), icons.largeIcon()) << dpi;
        EXPECT_EQ(iconSize(icons.trayIcon()), small) << dpi;
        for (HICON old : before)
            EXPECT_EQ(iconSize(old), 0) << "an icon replaced at " << dpi << " dpi is still there";
        before[0] = icons.smallIcon();
        before[1] = icons.largeIcon();
        before[2] = icons.trayIcon();
    }
}

// The tray's icon is loaded when the tray first asks for it (after the window's first paint): at
// the dpi the window has then, also when that changed since the caption's icons were loaded.
TEST(WindowIcons, TheTraysIconAtTheDpiOfItsFirstAsk) {
    testsupport::TempProfile profile;
    std::string err;
    auto w = testsupport::MakeTestWindow(&err);
    ASSERT_TRUE(w) << err;
    ui::WindowIcons icons;
    ASSERT_TRUE(icons.attach(*w));
    ASSERT_EQ(w->dpi(), 96u);
    HWND h = w->hwnd();
    RECT r{0, 0, ui::ScaleForDpi(440, 144), ui::ScaleForDpi(620, 144)};
    SendMessageW(h, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&r));
    ASSERT_EQ(ui::TrayDpi(h, 144), 144u);
    const int small144 = GetSystemMetricsForDpi(SM_CXSMICON, 144);
    ASSERT_NE(small144, GetSystemMetricsForDpi(SM_CXSMICON, 96));
    HICON tray = icons.trayIcon();
    EXPECT_EQ(iconSize(tray), small144);
    EXPECT_EQ(icons.trayIcon(), tray) << "asked again, the same icon";
    EXPECT_EQ(iconSize(shown(h, ICON_SMALL)), small144);
}

// Sizes between the file's images come from a larger one scaled down, each icon at its size.
TEST(WindowIcons, LoadsEachSizeAsked) {
    testsupport::TempProfile profile;
    auto icons = ui::loadIcons({16, 20, 24, 32, 40, 48});
    ASSERT_TRUE(icons.ok()) << icons.error.message();
    const int want[] = {16, 20, 24, 32, 40, 48};
    ASSERT_EQ(icons.value.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i)
        EXPECT_EQ(iconSize(icons.value[i].get()), want[i]);
}

}  // namespace
