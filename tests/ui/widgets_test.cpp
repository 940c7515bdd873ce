#include "ui/widgets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf.h"
#include "support/ui_window.h"
#include "ui/app_model.h"
#include "ui/texts.h"

namespace {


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
    auto w = testsupport::MakeTestWindow(&err);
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
    testsupport::Pump();

    SetFocus(copy1->hwnd());
    auto tab = [&] {
        MSG m = key(GetFocus(), VK_TAB);
        if (!w->translateKeyboard(m))
            DispatchMessageW(&m);
        testsupport::Pump();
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
    testsupport::Pump();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "https://example.com/a");
}

// Disabling the focused control (the full-access button while it is busy) hands the focus to the
// next tab stop; enabled again, the control takes it back unless the focus moved on meanwhile.
TEST(WidgetEnabled, TheFocusSurvivesADisabledControl) {
    std::string err;
    auto w = testsupport::MakeTestWindow(&err);
    ASSERT_TRUE(w) << err;
    ui::Panel* card = w->addPanel(w.get(), ui::Margins{12, 10, 12, 10}, 6);
    ui::Button* first = w->addButton(card, "one", ui::FontStyle{9, false}, SIZE{100, 28}, ui::HAlign::Centre);
    ui::Button* busy = w->addButton(w.get(), "two", ui::FontStyle{10, true}, SIZE{0, 38}, ui::HAlign::Stretch, true);
    ui::Button* last = w->addButton(w.get(), "three", ui::FontStyle{9, false}, SIZE{100, 28}, ui::HAlign::Centre);
    ASSERT_TRUE(first && busy && last);
    w->fitContent();
    w->show();
    testsupport::Pump();

    SetFocus(busy->hwnd());
    ASSERT_EQ(GetFocus(), busy->hwnd());
    busy->setEnabled(false);
    EXPECT_FALSE(IsWindowEnabled(busy->hwnd()));
    EXPECT_EQ(GetFocus(), last->hwnd()) << "the focus went nowhere";
    busy->setEnabled(false);  // a refresh while it is busy: nothing moves, nothing is forgotten
    EXPECT_EQ(GetFocus(), last->hwnd());
    busy->setEnabled(true);
    EXPECT_EQ(GetFocus(), busy->hwnd()) << "the focus was not given back";

    // The person moved the focus meanwhile: it stays where they put it.
    busy->setEnabled(false);
    SetFocus(first->hwnd());
    busy->setEnabled(true);
    EXPECT_EQ(GetFocus(), first->hwnd());

    // A control without the focus moves nothing; the last tab stop hands it round to the first.
    last->setEnabled(false);
    EXPECT_EQ(GetFocus(), first->hwnd());
    last->setEnabled(true);
    SetFocus(last->hwnd());
    last->setEnabled(false);
    EXPECT_EQ(GetFocus(), first->hwnd());
    last->setEnabled(true);
    EXPECT_EQ(GetFocus(), last->hwnd());
}

// With no other tab stop, the window itself keeps the keyboard while its one control is disabled.
TEST(WidgetEnabled, TheOnlyTabStopLeavesTheFocusWithTheWindow) {
    std::string err;
    auto w = testsupport::MakeTestWindow(&err);
    ASSERT_TRUE(w) << err;
    ui::Button* only = w->addButton(w.get(), "one", ui::FontStyle{10, true}, SIZE{0, 38}, ui::HAlign::Stretch, true);
    ASSERT_TRUE(only);
    w->fitContent();
    w->show();
    testsupport::Pump();
    SetFocus(only->hwnd());
    ASSERT_EQ(GetFocus(), only->hwnd());
    only->setEnabled(false);
    EXPECT_EQ(GetFocus(), w->hwnd());
    only->setEnabled(true);
    EXPECT_EQ(GetFocus(), only->hwnd());
}

// A centred control is as wide as its text: a longer caption (a copy's failure) widens it at
// once, the shorter one narrows it again.
TEST(WidgetText, ACentredControlFollowsTheWidthOfItsText) {
    std::string err;
    auto w = testsupport::MakeTestWindow(&err);
    ASSERT_TRUE(w) << err;
    ui::Button* b = w->addButton(w.get(), "کپی رمز", ui::FontStyle{9, false}, SIZE{0, 0}, ui::HAlign::Centre);
    ASSERT_TRUE(b);
    w->fitContent();
    auto width = [&] {
        RECT r;
        GetWindowRect(b->hwnd(), &r);
        return static_cast<int>(r.right - r.left);
    };
    const int normal = width();
    ASSERT_EQ(normal, b->preferredWidth(w->dpi()));
    b->setText(ui::texts::kCopyFailed);
    EXPECT_EQ(width(), b->preferredWidth(w->dpi()));
    EXPECT_GT(width(), normal);
    b->setText("کپی رمز");
    EXPECT_EQ(width(), normal);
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
    auto w = testsupport::MakeTestWindow(&err);
    ASSERT_TRUE(w) << err;
    w->box().margins = ui::Margins{16, 10, 16, 12};
    ui::Label* label = w->addLabel(w.get(), "label", ui::FontStyle{9, false}, ui::titleColor);
    ui::Button* button = w->addButton(w.get(), "b", ui::FontStyle{9, false}, SIZE{100, 28}, ui::HAlign::Centre);
    w->fitContent();
    ASSERT_EQ(w->dpi(), 96u);
    EXPECT_EQ(fontHeight(label->hwnd()), -12);
    // Smoothing as the person set it up (ClearType or not), not forced on.
    LOGFONTW lf{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(label->hwnd(), WM_GETFONT, 0, 0)), sizeof(lf), &lf);
    EXPECT_EQ(lf.lfQuality, DEFAULT_QUALITY);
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
    auto w = testsupport::MakeTestWindow(&err);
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
    testsupport::Pump();
    EXPECT_EQ(asked, std::vector<int>{96});

    RECT suggested{10, 20, 10 + 660, 20 + 930};
    SendMessageW(w->hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RedrawWindow(view->hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    testsupport::Pump();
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

namespace {

RECT windowRect(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
}

bool inside(const RECT& in, const RECT& out) {
    return in.left >= out.left && in.top >= out.top && in.right <= out.right && in.bottom <= out.bottom;
}

// A child's top and bottom in its main window's client coordinates.
std::pair<int, int> rows(HWND mw, HWND child) {
    RECT r = windowRect(child);
    MapWindowPoints(nullptr, mw, reinterpret_cast<POINT*>(&r), 2);
    return {r.top, r.bottom};
}

// The window's own scroll bar control while it shows; null otherwise.
HWND shownScrollBar(HWND mw) {
    for (HWND c = GetWindow(mw, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        wchar_t cls[64] = {};
        GetClassNameW(c, cls, 64);
        if (lstrcmpiW(cls, L"ScrollBar") == 0 && (GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE))
            return c;
    }
    return nullptr;
}

int clientHeight(HWND mw) {
    RECT rc;
    GetClientRect(mw, &rc);
    return rc.bottom;
}

// A window laid out as the support window is (a label and a button to keep in view, then more)
// whose content is taller than any screen: 150 lines of text, then a card with a button.
struct TallWindow {
    std::unique_ptr<ui::MainWindow> w;
    ui::Label* top = nullptr;
    ui::Button* first = nullptr;
    ui::Label* tall = nullptr;
    ui::Panel* card = nullptr;
    ui::Button* last = nullptr;

    explicit TallWindow(int lines = 150) {
        std::string err;
        w = testsupport::MakeTestWindow(&err);
        if (!w)
            return;
        w->box().margins = ui::Margins{16, 10, 16, 12};
        w->box().spacing = 8;
        top = w->addLabel(w.get(), "top", ui::FontStyle{9, false}, ui::titleColor);
        first = w->addButton(w.get(), "first", ui::FontStyle{9, false}, SIZE{100, 28}, ui::HAlign::Centre);
        w->setKeepInView(first);
        std::string text;
        for (int i = 0; i < lines; ++i)
            text += "line " + std::to_string(i) + "\n";
        tall = w->addLabel(w.get(), text, ui::FontStyle{9, false}, ui::titleColor);
        card = w->addPanel(w.get(), ui::Margins{12, 10, 12, 10}, 4);
        last = w->addButton(card, "last", ui::FontStyle{9, false}, SIZE{100, 28}, ui::HAlign::Centre);
    }
    bool ok() const { return w && top && first && tall && card && last; }
};

// Content taller than the work area: the window stays inside it, widened by the scroll bar so
// the content keeps its width, and its minimum is what keeps the first rows in view.
TEST(MainWindowScroll, TallContentStaysInsideTheWorkArea) {
    TallWindow t;
    ASSERT_TRUE(t.ok());
    t.w->fitContent();
    t.w->show();
    testsupport::Pump();
    const RECT work = t.w->workArea();
    const RECT r = windowRect(t.w->hwnd());
    EXPECT_TRUE(inside(r, work));
    EXPECT_EQ(r.bottom - r.top, work.bottom - work.top);
    EXPECT_TRUE(t.w->scrolls());
    EXPECT_EQ(r.right - r.left, 440 + GetSystemMetricsForDpi(SM_CXVSCROLL, 96));
    // The bar along the left edge of the client area (right to left), its whole height.
    HWND bar = shownScrollBar(t.w->hwnd());
    ASSERT_NE(bar, nullptr);
    RECT client, br = windowRect(bar);
    GetClientRect(t.w->hwnd(), &client);
    MapWindowPoints(t.w->hwnd(), nullptr, reinterpret_cast<POINT*>(&client), 2);
    EXPECT_EQ(br.left, std::min(client.left, client.right));
    EXPECT_EQ(br.right - br.left, GetSystemMetricsForDpi(SM_CXVSCROLL, 96));
    EXPECT_EQ(br.top, client.top);
    EXPECT_EQ(br.bottom, client.bottom);
    // The content beside it, not under it.
    EXPECT_GE(windowRect(t.top->hwnd()).left, br.right);

    // The same label in a window whose content fits: as wide.
    std::string err;
    auto reference = testsupport::MakeTestWindow(&err, "r");
    ASSERT_TRUE(reference) << err;
    reference->box().margins = ui::Margins{16, 10, 16, 12};
    ui::Label* same = reference->addLabel(reference.get(), "top", ui::FontStyle{9, false}, ui::titleColor);
    reference->fitContent();
    EXPECT_FALSE(reference->scrolls());
    const RECT a = windowRect(t.top->hwnd()), b = windowRect(same->hwnd());
    EXPECT_EQ(a.right - a.left, b.right - b.left);

    const SIZE min = t.w->minimumSize();
    EXPECT_LE(min.cy, work.bottom - work.top);
    EXPECT_EQ(min.cy, 580);  // the first rows need less than the window's own minimum
    EXPECT_EQ(min.cx, 420);
    SetWindowPos(t.w->hwnd(), nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const RECT small = windowRect(t.w->hwnd());
    EXPECT_EQ(small.bottom - small.top, 580);
    EXPECT_LE(rows(t.w->hwnd(), t.first->hwnd()).second, clientHeight(t.w->hwnd()));
}

// The scroll bar, the wheel and the keys move the content; the last card comes wholly into view
// at the end; Tab to a control out of view brings it (and its card) into view, and back.
TEST(MainWindowScroll, ScrollBarWheelKeysAndTab) {
    TallWindow t;
    ASSERT_TRUE(t.ok());
    t.w->fitContent();
    t.w->show();
    testsupport::Pump();
    HWND mw = t.w->hwnd();
    ASSERT_TRUE(t.w->scrolls());
    const int page = clientHeight(mw);
    const int topRow = rows(mw, t.top->hwnd()).first;
    EXPECT_EQ(topRow, 10);
    auto scrolled = [&] { return topRow - rows(mw, t.top->hwnd()).first; };

    SendMessageW(mw, WM_VSCROLL, SB_BOTTOM, 0);
    const int end = t.w->scrollPosition();
    EXPECT_GT(end, 0);
    EXPECT_EQ(scrolled(), end);
    EXPECT_EQ(rows(mw, t.card->hwnd()).second, page - 12);  // the card ends above the bottom margin
    SendMessageW(mw, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(t.w->scrollPosition(), end);  // not past the end
    SendMessageW(mw, WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(scrolled(), 0);
    SendMessageW(mw, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(scrolled(), 20);
    SendMessageW(mw, WM_VSCROLL, SB_PAGEDOWN, 0);
    EXPECT_EQ(scrolled(), 20 + page);
    SendMessageW(mw, WM_VSCROLL, SB_LINEUP, 0);
    EXPECT_EQ(scrolled(), page);

    UINT lines = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    const int notch = static_cast<int>(lines) * 20;
    t.w->scrollTo(0);
    SendMessageW(mw, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), 0);
    EXPECT_EQ(scrolled(), notch);
    // Half notches (a touchpad) add up.
    SendMessageW(mw, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA / 2)), 0);
    EXPECT_EQ(scrolled(), notch);
    SendMessageW(mw, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA / 2)), 0);
    EXPECT_EQ(scrolled(), 2 * notch);
    SendMessageW(mw, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(2 * WHEEL_DELTA)), 0);
    EXPECT_EQ(scrolled(), 0);

    struct KeyCase {
        WPARAM vk;
        int want;
    } keys[] = {{VK_NEXT, page}, {VK_END, end}, {VK_PRIOR, end - page}, {VK_HOME, 0}};
    for (const auto& k : keys) {
        MSG m = key(t.first->hwnd(), k.vk);
        EXPECT_TRUE(t.w->translateKeyboard(m)) << k.vk;
        EXPECT_EQ(scrolled(), k.want) << k.vk;
    }

    SetFocus(t.first->hwnd());
    auto tab = [&] {
        MSG m = key(GetFocus(), VK_TAB);
        if (!t.w->translateKeyboard(m))
            DispatchMessageW(&m);
        testsupport::Pump();
        return GetFocus();
    };
    EXPECT_EQ(tab(), t.last->hwnd());
    auto [cardTop, cardBottom] = rows(mw, t.card->hwnd());
    EXPECT_GE(cardTop, 0);
    EXPECT_LE(cardBottom, page);
    EXPECT_EQ(tab(), t.first->hwnd());
    auto [firstTop, firstBottom] = rows(mw, t.first->hwnd());
    EXPECT_GE(firstTop, 0);
    EXPECT_LE(firstBottom, page);
}

// A window that fits shows no scroll bar, and neither the wheel nor the keys move anything.
TEST(MainWindowScroll, ContentThatFitsDoesNotScroll) {
    TallWindow t(3);
    ASSERT_TRUE(t.ok());
    t.w->fitContent();
    t.w->show();
    testsupport::Pump();
    HWND mw = t.w->hwnd();
    EXPECT_FALSE(t.w->scrolls());
    EXPECT_EQ(shownScrollBar(mw), nullptr);
    EXPECT_EQ(windowRect(mw).right - windowRect(mw).left, 440);
    const int topRow = rows(mw, t.top->hwnd()).first;
    SendMessageW(mw, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), 0);
    MSG end = key(t.first->hwnd(), VK_END);
    if (!t.w->translateKeyboard(end))
        DispatchMessageW(&end);
    EXPECT_EQ(rows(mw, t.top->hwnd()).first, topRow);
}

// A changed work area, a changed display and a move to another dpi refit the window: back
// inside the work area, however far outside it was put.
TEST(MainWindowScroll, WorkAreaDisplayAndDpiChangesRefit) {
    TallWindow t;
    ASSERT_TRUE(t.ok());
    t.w->fitContent();
    HWND mw = t.w->hwnd();
    const RECT work = t.w->workArea();
    struct Case {
        const char* what;
        UINT msg;
        WPARAM wp;
    } cases[] = {{"work area", WM_SETTINGCHANGE, SPI_SETWORKAREA}, {"display", WM_DISPLAYCHANGE, 32}};
    for (const auto& c : cases) {
        SetWindowPos(mw, nullptr, work.right - 100, work.bottom - 100, 457, 700, SWP_NOZORDER | SWP_NOACTIVATE);
        ASSERT_FALSE(inside(windowRect(mw), work)) << c.what;
        SendMessageW(mw, c.msg, c.wp, 0);
        EXPECT_TRUE(inside(windowRect(mw), work)) << c.what;
    }

    RECT suggested{10, 20, 10 + 686, 20 + 2000};
    SendMessageW(mw, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_TRUE(inside(windowRect(mw), work));
    EXPECT_TRUE(t.w->scrolls());
    EXPECT_LE(t.w->minimumSize().cy, work.bottom - work.top);
    EXPECT_EQ(fontHeight(t.top->hwnd()), -18);

    // During a drag the rectangle is the system's, under the pointer, though it reaches past the
    // work area; the window comes inside when the drag ends.
    const RECT dragged{work.right - 200, work.top + 30, work.right - 200 + 640, work.bottom - 10};
    RECT sent = dragged;
    SendMessageW(mw, WM_ENTERSIZEMOVE, 0, 0);
    SendMessageW(mw, WM_DPICHANGED, MAKEWPARAM(120, 120), reinterpret_cast<LPARAM>(&sent));
    const RECT during = windowRect(mw);
    EXPECT_TRUE(EqualRect(&during, &dragged));
    EXPECT_EQ(fontHeight(t.top->hwnd()), -15);  // laid out for the new dpi all the same
    SendMessageW(mw, WM_EXITSIZEMOVE, 0, 0);
    EXPECT_TRUE(inside(windowRect(mw), work));
    // A drag without a dpi change is the user's to place: its end leaves the window be.
    SetWindowPos(mw, nullptr, work.right - 100, work.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    const RECT placed = windowRect(mw);
    SendMessageW(mw, WM_ENTERSIZEMOVE, 0, 0);
    SendMessageW(mw, WM_EXITSIZEMOVE, 0, 0);
    const RECT left = windowRect(mw);
    EXPECT_TRUE(EqualRect(&left, &placed));
}

// Windows asks before a move to another dpi what size the window wants there: its client area
// scaled, in the frame of that dpi (Windows' own guess scales the frame too).
TEST(MainWindowDpi, AnswersTheScaledSizeForTheNewDpi) {
    std::string err;
    auto w = testsupport::MakeTestWindow(&err);
    ASSERT_TRUE(w) << err;
    w->addLabel(w.get(), "label", ui::FontStyle{9, false}, ui::titleColor);
    w->fitContent();
    RECT client;
    GetClientRect(w->hwnd(), &client);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(w->hwnd(), GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(w->hwnd(), GWL_EXSTYLE));
    for (UINT dpi : {120u, 144u, 192u}) {
        RECT frame{0, 0, 0, 0};
        AdjustWindowRectExForDpi(&frame, style, FALSE, exStyle, dpi);
        SIZE size{0, 0};
        EXPECT_EQ(SendMessageW(w->hwnd(), WM_GETDPISCALEDSIZE, dpi, reinterpret_cast<LPARAM>(&size)), TRUE) << dpi;
        EXPECT_EQ(size.cx, MulDiv(client.right, static_cast<int>(dpi), 96) + frame.right - frame.left) << dpi;
        EXPECT_EQ(size.cy, MulDiv(client.bottom, static_cast<int>(dpi), 96) + frame.bottom - frame.top) << dpi;
    }
}

}  // namespace

namespace {

RECT placedIn(HWND parent, HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Lines drawn by one window stand where a label per line would, so the window looks as before
// with fewer windows: the block of a heading and its text against two labels with the box's
// spacing between them, and a card's drawn name against a caption label, at 96 and 144 DPI.
TEST(TextBlock, LinesAndACardsNameTakeTheRowsOfTheirLabels) {
    std::string err;
    auto labels = ui::MainWindow::Create("a", "Vazirmatn", SIZE{420, 300}, SIZE{440, 320}, &err);
    auto drawn = ui::MainWindow::Create("b", "Vazirmatn", SIZE{420, 300}, SIZE{440, 320}, &err);
    ASSERT_TRUE(labels && drawn) << err;
    const ui::FontStyle heading{16, true}, body{9, false}, caption{8, false};
    const std::string title = "پشتیبانی تاویک", guide = "شناسه و رمز را برای پشتیبان بخوانید";
    for (auto* w : {labels.get(), drawn.get()})
        w->box().spacing = 8;
    labels->addLabel(labels.get(), title, heading, ui::titleColor);
    ui::Label* guideLabel = labels->addLabel(labels.get(), guide, body, ui::mutedColor);
    ui::Panel* labelCard = labels->addPanel(labels.get(), ui::Margins{12, 10, 12, 10}, 6);
    labels->addLabel(labelCard, "شناسه پشتیبانی", caption, ui::mutedColor);
    ui::Button* labelButton = labels->addButton(labelCard, "کپی", body, SIZE{100, 28}, ui::HAlign::Centre);

    ui::TextBlock* block =
        drawn->addTextBlock(drawn.get(), {{title, heading, ui::titleColor}, {guide, body, ui::mutedColor}}, 8);
    ui::Panel* drawnCard = drawn->addPanel(drawn.get(), ui::Margins{12, 10, 12, 10}, 6);
    drawnCard->setName("شناسه پشتیبانی", true, caption, ui::mutedColor);
    ui::Button* drawnButton = drawn->addButton(drawnCard, "کپی", body, SIZE{100, 28}, ui::HAlign::Centre);
    ASSERT_TRUE(guideLabel && labelButton && block && drawnButton);
    EXPECT_EQ(drawn->box().heightForWidth(400, 96), labels->box().heightForWidth(400, 96));

    for (UINT dpi : {96u, 144u}) {
        SCOPED_TRACE(dpi);
        if (dpi != 96u)
            for (auto* w : {labels.get(), drawn.get()}) {
                RECT r;
                GetWindowRect(w->hwnd(), &r);
                RECT suggested{r.left, r.top, r.left + 660, r.top + 480};
                SendMessageW(w->hwnd(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
            }
        for (auto* w : {labels.get(), drawn.get()})
            w->fitContent();
        ASSERT_EQ(drawn->dpi(), dpi);
        // The block ends where the second label ended; the card and its button stand as before.
        EXPECT_EQ(placedIn(drawn->hwnd(), block->hwnd()).bottom, placedIn(labels->hwnd(), guideLabel->hwnd()).bottom);
        EXPECT_TRUE(EqualRect(&static_cast<const RECT&>(placedIn(drawn->hwnd(), drawnCard->hwnd())),
                              &static_cast<const RECT&>(placedIn(labels->hwnd(), labelCard->hwnd()))));
        const RECT a = placedIn(drawnCard->hwnd(), drawnButton->hwnd()), b = placedIn(labelCard->hwnd(), labelButton->hwnd());
        EXPECT_EQ(a.top, b.top);
        EXPECT_EQ(a.bottom, b.bottom);
        // Each line in its own rows, the second below the first by the gap.
        RECT r;
        GetClientRect(block->hwnd(), &r);
        const auto lines = block->lineBoxes(r.right, dpi);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].top, 0);
        EXPECT_EQ(lines[1].top, lines[0].bottom + ui::ScaleForDpi(8, dpi));
        EXPECT_EQ(lines[1].bottom, r.bottom);
    }

    // What screen readers and the tests read: the lines in order, the card's name.
    wchar_t text[256] = {};
    GetWindowTextW(block->hwnd(), text, 256);
    EXPECT_EQ(base::Narrow(text), title + "\n" + guide);
    GetWindowTextW(drawnCard->hwnd(), text, 256);
    EXPECT_EQ(base::Narrow(text), "شناسه پشتیبانی");
}

}  // namespace
