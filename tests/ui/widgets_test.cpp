#include "ui/widgets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/app_model.h"

namespace {

void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

MSG key(HWND target, WPARAM vk) {
    MSG m{};
    m.hwnd = target;
    m.message = WM_KEYDOWN;
    m.wParam = vk;
    return m;
}

// Tab walks the two copy buttons (inside panels), the full-access button and the link; Enter
// presses the focused button and opens the focused link; a disabled button takes no Enter.
TEST(MainWindowKeyboard, TabOrderAndEnter) {
    std::string err;
    auto w = ui::MainWindow::Create("t", "Vazirmatn", SIZE{420, 580}, SIZE{440, 620}, &err);
    ASSERT_TRUE(w) << err;
    ui::Panel* card1 = w->addPanel(w.get(), ui::Margins{12, 10, 12, 10}, 6);
    w->addLabel(card1, "caption", ui::FontStyle{8, false}, ui::mutedColor);
    ui::Button* copy1 = w->addButton(card1, "one", ui::FontStyle{9, false}, SIZE{100, 28}, ui::HAlign::Centre);
    ui::Panel* card2 = w->addPanel(w.get(), ui::Margins{12, 8, 12, 8}, 4);
    ui::Button* copy2 = w->addButton(card2, "two", ui::FontStyle{9, false}, SIZE{100, 28}, ui::HAlign::Centre);
    ui::Button* install = w->addButton(w.get(), "three", ui::FontStyle{10, true}, SIZE{0, 38}, ui::HAlign::Stretch, true);
    ui::Panel* card3 = w->addPanel(w.get(), ui::Margins{12, 10, 12, 10}, 4);
    ui::LinkLabel* link =
        w->addLink(card3, {{"site", "https://example.com/a"}, {"chat", "https://example.com/b"}}, "    ", ui::FontStyle{9, false});
    ASSERT_TRUE(copy1 && copy2 && install && link);
    std::vector<std::string> clicks, opened;
    copy1->setOnClick([&] { clicks.push_back("one"); });
    copy2->setOnClick([&] { clicks.push_back("two"); });
    install->setOnClick([&] { clicks.push_back("three"); });
    link->setOnActivate([&](const std::string& href) { opened.push_back(href); });
    install->setBackground(ui::installYellow);
    w->fitContent();
    w->show();
    pump();

    SetFocus(copy1->hwnd());
    auto tab = [&] {
        MSG m = key(GetFocus(), VK_TAB);
        if (!w->translateKeyboard(m))
            DispatchMessageW(&m);
        pump();
        return GetFocus();
    };
    EXPECT_EQ(tab(), copy2->hwnd());
    EXPECT_EQ(tab(), install->hwnd());
    EXPECT_EQ(tab(), link->hwnd());
    // Inside the link control Tab visits each link, as SysLink does on Windows, then moves on.
    EXPECT_EQ(tab(), link->hwnd());
    EXPECT_EQ(tab(), copy1->hwnd());

    MSG enter = key(GetFocus(), VK_RETURN);
    EXPECT_TRUE(w->translateKeyboard(enter));
    SetFocus(install->hwnd());
    enter = key(GetFocus(), VK_RETURN);
    EXPECT_TRUE(w->translateKeyboard(enter));
    install->setEnabled(false);
    SetFocus(copy2->hwnd());
    enter = key(GetFocus(), VK_RETURN);
    EXPECT_TRUE(w->translateKeyboard(enter));
    EXPECT_EQ(clicks, (std::vector<std::string>{"one", "three", "two"}));

    // Enter on the focused link reaches the SysLink itself, which answers NM_RETURN.
    SetFocus(link->hwnd());
    enter = key(link->hwnd(), VK_RETURN);
    EXPECT_FALSE(w->translateKeyboard(enter));
    DispatchMessageW(&enter);
    pump();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "https://example.com/a");
}

TEST(LinkLabel, MarkupHasOneAnchorPerLinkWithItsHref) {
    EXPECT_EQ(ui::LinkLabel::Markup({{"a", "https://x/?p=1&q=\"2\""}, {"b", "https://y"}}, "    "),
              L"<a href=\"https://x/?p=1&q=&quot;2&quot;\">a</a>    <a href=\"https://y\">b</a>");
}

}  // namespace

namespace {

int fontHeight(HWND h) {
    LOGFONTW lf{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)), sizeof(lf), &lf);
    return lf.lfHeight;
}

// Moving to a 144-DPI monitor: the suggested rectangle, fonts made anew for the new dpi, the
// minimum size and the layout scaled.
TEST(MainWindowDpi, DpiChangeScalesFontsSizesAndLayout) {
    std::string err;
    auto w = ui::MainWindow::Create("t", "Vazirmatn", SIZE{420, 580}, SIZE{440, 620}, &err);
    ASSERT_TRUE(w) << err;
    w->box().margins = ui::Margins{16, 10, 16, 12};
    ui::Label* label = w->addLabel(w.get(), "label", ui::FontStyle{9, false}, ui::titleColor);
    ui::Button* button = w->addButton(w.get(), "b", ui::FontStyle{9, false}, SIZE{100, 28}, ui::HAlign::Centre);
    w->fitContent();
    ASSERT_EQ(w->dpi(), 96u);
    EXPECT_EQ(fontHeight(label->hwnd()), -12);
    RECT before;
    GetWindowRect(button->hwnd(), &before);
    EXPECT_EQ(before.right - before.left, 100);
    EXPECT_EQ(w->minimumSize().cx, 420);

    RECT suggested{10, 20, 10 + 660, 20 + 930};
    SendMessageW(w->hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(w->dpi(), 144u);
    RECT r;
    GetWindowRect(w->hwnd(), &r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right - r.left, 660);
    EXPECT_EQ(r.bottom - r.top, 930);
    EXPECT_EQ(fontHeight(label->hwnd()), -18);
    EXPECT_EQ(fontHeight(button->hwnd()), -18);
    GetWindowRect(button->hwnd(), &r);
    EXPECT_EQ(r.right - r.left, 150);
    EXPECT_GE(r.bottom - r.top, 42);
    EXPECT_EQ(w->minimumSize().cx, 630);
    EXPECT_EQ(w->minimumSize().cy, 870);
}

// The logo is decoded for the edge the view shows, and again, larger, after a move to a monitor
// of higher dpi, never stretched from the small copy.
TEST(MainWindowDpi, ImageViewDecodesForTheEdgeItShows) {
    std::string err;
    auto w = ui::MainWindow::Create("t", "Vazirmatn", SIZE{420, 580}, SIZE{440, 620}, &err);
    ASSERT_TRUE(w) << err;
    ui::ImageView* view = w->addImageView(w.get(), SIZE{88, 88}, SIZE{96, 96}, ui::bgColor);
    std::vector<int> asked;
    auto solid = [&asked](int edge) {
        asked.push_back(edge);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
        bi.bmiHeader.biWidth = edge;
        bi.bmiHeader.biHeight = -edge;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        return base::UniqueHBitmap(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    };
    view->setSource(solid);
    w->fitContent();
    w->show();
    UpdateWindow(w->hwnd());
    pump();
    EXPECT_EQ(asked, std::vector<int>{96});

    RECT suggested{10, 20, 10 + 660, 20 + 930};
    SendMessageW(w->hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RedrawWindow(view->hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    pump();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], 144);
    BITMAP bm{};
    ASSERT_TRUE(GetObjectW(view->bitmap(), sizeof(bm), &bm));
    EXPECT_EQ(bm.bmWidth, 144);
}

// A text that needs two lines grows the window; when it goes back to one line, so does the
// window, unless the user has sized it since.
TEST(MainWindowFit, GrowsForTheContentAndGivesTheHeightBack) {
    std::string err;
    auto w = ui::MainWindow::Create("t", "Vazirmatn", SIZE{420, 200}, SIZE{440, 220}, &err);
    ASSERT_TRUE(w) << err;
    w->addLabel(w.get(), "caption", ui::FontStyle{9, false}, ui::mutedColor);
    ui::Label* big = w->addLabel(w.get(), "1234", ui::FontStyle{36, true}, ui::idGreen);
    w->addLabel(w.get(), "footer", ui::FontStyle{7, false}, ui::mutedColor);
    auto height = [&w] {
        RECT r;
        GetWindowRect(w->hwnd(), &r);
        return r.bottom - r.top;
    };
    w->fitContent();
    const int oneLine = height();
    const std::string twoLines = "a long text that cannot fit on one line of this window";
    big->setText(twoLines);
    const int grown = height();
    EXPECT_GT(grown, oneLine);
    big->setText("1234");
    EXPECT_EQ(height(), oneLine);

    SetWindowPos(w->hwnd(), nullptr, 0, 0, 440, grown + 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    big->setText(twoLines);
    big->setText("1234");
    EXPECT_EQ(height(), grown + 100);
}

}  // namespace
