// How the window looks and reads beyond its palette: high contrast, the keyboard cues of the
// owner-drawn button, the dark caption, and the badge as a screen reader's live region.

#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/handles.h"
#include "support/screen_capture.h"
#include "support/ui_window.h"
#include "ui/app_model.h"
#include "ui/widgets.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/dark_caption.h"

namespace {


using Capture = testsupport::ScreenCapture;
using testsupport::SimilarColour;

bool gHighContrast = false;
bool highContrastSeam() {
    return gHighContrast;
}

// The window's high-contrast query answers gHighContrast while it lives: Wine 8 keeps no
// high-contrast setting (SPI_SETHIGHCONTRAST fails), so the setting is played here.
class HighContrastSetting {
public:
    HighContrastSetting() { ui::MainWindow::SetHighContrastQueryForTest(&highContrastSeam); }
    ~HighContrastSetting() {
        ui::MainWindow::SetHighContrastQueryForTest(nullptr);
        gHighContrast = false;
    }
    HighContrastSetting(const HighContrastSetting&) = delete;
    HighContrastSetting& operator=(const HighContrastSetting&) = delete;
    // As Windows announces a change of the setting.
    void set(HWND window, bool on) {
        gHighContrast = on;
        SendMessageW(window, WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
    }
};

// A system colour changed for the test's life (SetSysColors tells every top-level window).
class SystemColour {
public:
    SystemColour(int index, COLORREF c) : index_(index), before_(GetSysColor(index)) {
        ok_ = SetSysColors(1, &index_, &c);
    }
    ~SystemColour() {
        if (ok_)
            SetSysColors(1, &index_, &before_);
    }
    SystemColour(const SystemColour&) = delete;
    SystemColour& operator=(const SystemColour&) = delete;
    bool ok() const { return ok_; }

private:
    int index_;
    COLORREF before_;
    bool ok_ = false;
};

// The support window's parts in small: a card that draws its name, with a label, the owner-drawn
// button, a label and a block of two lines on the window itself, in the palette's colours.
struct LookWindow {
    std::unique_ptr<ui::MainWindow> w;
    ui::Panel* card = nullptr;
    ui::Label* onCard = nullptr;
    ui::Label* onWindow = nullptr;
    ui::TextBlock* block = nullptr;
    ui::Button* button = nullptr;
    ui::LinkLabel* link = nullptr;

    LookWindow() {
        std::string err;
        w = testsupport::MakeTestWindow(&err);
        if (!w)
            return;
        w->setBackground(ui::bgColor);
        w->box().margins = ui::Margins{16, 10, 16, 12};
        w->box().spacing = 8;
        onWindow = w->addLabel(w.get(), "پشتیبانی تاویک", ui::FontStyle{16, true}, ui::titleColor);
        block = w->addTextBlock(w.get(),
                                {{"ساعات پاسخگویی", ui::FontStyle{10, true}, ui::headingPurple},
                                 {"شنبه تا چهارشنبه", ui::FontStyle{9, false}, ui::titleColor}},
                                4);
        card = w->addPanel(w.get(), ui::Margins{12, 10, 12, 10}, 6);
        card->setBackground(ui::cardColor);
        card->setName("شناسه پشتیبانی", true, ui::FontStyle{8, false}, ui::mutedColor);
        onCard = w->addLabel(card, "ساعات پاسخگویی", ui::FontStyle{10, true}, ui::headingPurple);
        button = w->addButton(w.get(), "نصب برای دسترسی کامل", ui::FontStyle{10, true}, SIZE{0, 38},
                              ui::HAlign::Stretch, true);
        if (button)
            button->setBackground(ui::installYellow);
        link = w->addLink(card, {{"وب سایت", "https://example.com/"}, {"تلگرام", "https://example.com/t"}}, "    ",
                          ui::FontStyle{9, false});
        w->fitContent();
        SetWindowPos(w->hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE);
        w->show();
    }
    bool ok() const { return w && card && onCard && onWindow && block && button && link; }
    // A line of the block, on the screen.
    RECT line(size_t n) const {
        RECT r;
        GetWindowRect(block->hwnd(), &r);
        const RECT box = block->lineBoxes(r.right - r.left, w->dpi()).at(n);
        return RECT{r.left, r.top + box.top, r.right, r.top + box.bottom};
    }
    // The card's own row above its label, where it draws its name.
    RECT nameRow() const {
        RECT c, l;
        GetWindowRect(card->hwnd(), &c);
        GetWindowRect(onCard->hwnd(), &l);
        return RECT{c.left, c.top, c.right, l.top};
    }
    Capture shot() {
        RedrawWindow(w->hwnd(), nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        testsupport::Pump();
        GdiFlush();
        Sleep(100);
        return Capture(w->hwnd());
    }
    // A point of the window's own background: the gap between the card and the button.
    POINT gap() const {
        RECT c, b;
        GetWindowRect(card->hwnd(), &c);
        GetWindowRect(button->hwnd(), &b);
        return POINT{(c.left + c.right) / 2, (c.bottom + b.top) / 2};
    }
};

// High contrast on: the window, the cards, the labels and the owner-drawn button draw with the
// system's colours (a frame keeps the cards and the button apart from the window); a change of
// the system's colours is followed; off again, the palette comes back. The colours the widgets
// were given stay as set throughout.
TEST(HighContrast, SystemColoursWhileOnThePaletteOtherwise) {
    HighContrastSetting setting;
    LookWindow t;
    ASSERT_TRUE(t.ok());
    HWND mw = t.w->hwnd();
    // Each system colour must be told from the palette's colour in its place.
    const std::pair<int, COLORREF> apart[] = {
        {COLOR_WINDOW, ui::bgColor},        {COLOR_WINDOW, ui::cardColor},      {COLOR_WINDOWTEXT, ui::headingPurple},
        {COLOR_WINDOWTEXT, ui::titleColor}, {COLOR_BTNFACE, ui::installYellow}, {COLOR_BTNTEXT, ui::installYellow}};
    for (const auto& [c, palette] : apart)
        ASSERT_FALSE(SimilarColour(GetSysColor(c), palette, 24)) << "system colour " << c << " is too near the palette";

    auto palette = [&](const Capture& cap) {
        const POINT g = t.gap();
        EXPECT_EQ(cap.at(g.x, g.y), ui::bgColor);
        EXPECT_EQ(cap.inside(t.card->hwnd(), 0, 0), ui::cardColor);
        EXPECT_EQ(cap.inside(t.card->hwnd(), 3, 3), ui::cardColor);
        EXPECT_GT(cap.count(t.onCard->hwnd(), ui::headingPurple), 20);
        EXPECT_GT(cap.count(t.onWindow->hwnd(), ui::titleColor), 20);
        // Each line of the block in its own colour, the card's name in its.
        EXPECT_GT(cap.count(t.line(0), ui::headingPurple), 20);
        EXPECT_EQ(cap.count(t.line(0), ui::titleColor, 8), 0);
        EXPECT_GT(cap.count(t.line(1), ui::titleColor), 20);
        EXPECT_EQ(cap.count(t.line(1), ui::headingPurple, 8), 0);
        EXPECT_GT(cap.count(t.nameRow(), ui::mutedColor), 20);
        EXPECT_EQ(cap.inside(t.button->hwnd(), 0, 0), ui::installYellow);
        EXPECT_EQ(cap.inside(t.button->hwnd(), 2, 2), ui::installYellow);
        EXPECT_EQ(cap.inside(t.link->hwnd(), 1, 1), ui::cardColor);
    };
    {
        SCOPED_TRACE("palette");
        palette(t.shot());
    }

    setting.set(mw, true);
    EXPECT_TRUE(t.w->systemColors());
    {
        SCOPED_TRACE("high contrast");
        const Capture cap = t.shot();
        const POINT g = t.gap();
        EXPECT_EQ(cap.at(g.x, g.y), GetSysColor(COLOR_WINDOW));
        EXPECT_EQ(cap.inside(t.card->hwnd(), 0, 0), GetSysColor(COLOR_WINDOWTEXT));  // the frame
        EXPECT_EQ(cap.inside(t.card->hwnd(), 3, 3), GetSysColor(COLOR_WINDOW));
        EXPECT_GT(cap.count(t.onCard->hwnd(), GetSysColor(COLOR_WINDOWTEXT)), 20);
        EXPECT_EQ(cap.count(t.onCard->hwnd(), ui::headingPurple), 0);
        EXPECT_GT(cap.count(t.onWindow->hwnd(), GetSysColor(COLOR_WINDOWTEXT)), 20);
        for (const RECT& drawn : {t.line(0), t.line(1), t.nameRow()}) {
            EXPECT_GT(cap.count(drawn, GetSysColor(COLOR_WINDOWTEXT)), 20);
            for (COLORREF c : {ui::headingPurple, ui::mutedColor})
                EXPECT_EQ(cap.count(drawn, c, 8), 0);
        }
        EXPECT_EQ(cap.inside(t.button->hwnd(), 0, 0), GetSysColor(COLOR_BTNTEXT));  // the frame
        EXPECT_EQ(cap.inside(t.button->hwnd(), 2, 2), GetSysColor(COLOR_BTNFACE));
        EXPECT_EQ(cap.count(t.button->hwnd(), ui::installYellow, 8), 0);
        // The links on the window's colour, which the system's link colour is made for (the
        // SysLink draws the links themselves in its own colour).
        EXPECT_EQ(cap.inside(t.link->hwnd(), 1, 1), GetSysColor(COLOR_WINDOW));
    }
    // The model's colours are left as they were set.
    EXPECT_EQ(t.onCard->color(), ui::headingPurple);
    EXPECT_EQ(t.block->color(0), ui::headingPurple);
    EXPECT_EQ(t.card->backgroundColor(), ui::cardColor);
    EXPECT_EQ(t.button->background(), ui::installYellow);

    {
        // Another high-contrast theme: new system colours, announced with WM_SYSCOLORCHANGE.
        const COLORREF navy = RGB(0x00, 0x00, 0x80);
        SystemColour window(COLOR_WINDOW, navy);
        ASSERT_TRUE(window.ok());
        SendMessageW(mw, WM_SYSCOLORCHANGE, 0, 0);
        SCOPED_TRACE("changed system colours");
        const Capture cap = t.shot();
        const POINT g = t.gap();
        EXPECT_EQ(cap.at(g.x, g.y), navy);
        EXPECT_EQ(cap.inside(t.card->hwnd(), 3, 3), navy);
    }

    setting.set(mw, false);
    EXPECT_FALSE(t.w->systemColors());
    {
        SCOPED_TRACE("palette again");
        palette(t.shot());
    }
}

// The UI state the button's window reports: Windows keeps one per window and sets it with
// WM_CHANGEUISTATE; Wine 8 keeps none (WM_QUERYUISTATE answers 0 whatever was set), so the
// test answers for it.
LRESULT gUiState = 0;
LRESULT CALLBACK uiStateProc(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
    if (msg == WM_QUERYUISTATE)
        return gUiState;
    return DefSubclassProc(h, msg, wp, lp);
}

int focusRectPixels(ui::Button* b, DWORD itemState) {
    RECT rc;
    GetClientRect(b->hwnd(), &rc);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = rc.right;
    bi.bmiHeader.biHeight = -rc.bottom;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    base::UniqueHBitmap bmp(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bmp.get());
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_BUTTON;
    dis.itemAction = ODA_DRAWENTIRE;
    dis.itemState = itemState;
    dis.hwndItem = b->hwnd();
    dis.hDC = dc;
    dis.rcItem = rc;
    b->onDrawItem(dis);
    GdiFlush();
    // The focus rectangle's top edge, 3 pixels in: nothing else is drawn on that row's ends.
    const auto* px = static_cast<const uint32_t*>(bits);
    const uint32_t fill = px[static_cast<size_t>(3 * rc.right + 1)];
    int n = 0;
    for (int x = 3; x < 20; ++x)
        n += px[static_cast<size_t>(3 * rc.right + x)] != fill;
    SelectObject(dc, old);
    DeleteDC(dc);
    return n;
}

// The owner-drawn button's focus rectangle follows the keyboard cues: drawn where they are
// shown, left out where the system hides them until the keyboard is used (ODS_NOFOCUSRECT, or
// the window's UI state that WM_CHANGEUISTATE sets).
TEST(KeyboardCues, OwnerDrawnButtonDrawsItsFocusOnlyWhereCuesShow) {
    LookWindow t;
    ASSERT_TRUE(t.ok());
    ASSERT_EQ(SendMessageW(t.button->hwnd(), WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS, 0);
    struct Case {
        const char* what;
        DWORD state;
        bool drawn;
    } shown[] = {
        {"focused", ODS_FOCUS, true},
        {"focused, no focus rectangle", ODS_FOCUS | ODS_NOFOCUSRECT, false},
        {"not focused", 0, false},
        {"focused but disabled", ODS_FOCUS | ODS_DISABLED, false},
    };
    for (const auto& c : shown)
        EXPECT_EQ(focusRectPixels(t.button, c.state) > 0, c.drawn) << c.what;

    // The cues hidden for the window (the person uses the mouse, and Windows is set to hide
    // them until the keyboard is used): the focus is not drawn; shown again, it is.
    ASSERT_TRUE(SetWindowSubclass(t.button->hwnd(), &uiStateProc, 1, 0));
    gUiState = UISF_HIDEFOCUS;
    EXPECT_EQ(focusRectPixels(t.button, ODS_FOCUS), 0);
    gUiState = UISF_HIDEACCEL;
    EXPECT_GT(focusRectPixels(t.button, ODS_FOCUS), 0);
    gUiState = 0;
    EXPECT_GT(focusRectPixels(t.button, ODS_FOCUS), 0);
}

struct AttributeCall {
    HWND hwnd;
    DWORD attribute;
    BOOL value;
    DWORD size;
};
std::vector<AttributeCall> gAttributeCalls;
std::vector<DWORD> gAttributesTaken;

HRESULT WINAPI recordAttribute(HWND hwnd, DWORD attribute, LPCVOID value, DWORD size) {
    gAttributeCalls.push_back({hwnd, attribute, size == sizeof(BOOL) ? *static_cast<const BOOL*>(value) : -1, size});
    for (DWORD taken : gAttributesTaken)
        if (taken == attribute)
            return S_OK;
    return E_INVALIDARG;
}

// The dark caption is asked for with the immersive dark mode attribute: 20, or 19 on the
// Windows 10 builds before 2004 that answer 20 with E_INVALIDARG; neither, and it stays light.
TEST(DarkCaption, AsksForTheImmersiveDarkModeAttribute) {
    HWND hwnd = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1234));
    struct Case {
        const char* what;
        std::vector<DWORD> taken;
        DWORD result;
        std::vector<DWORD> asked;
    } cases[] = {
        {"Windows 10 2004 and later, Windows 11", {19, 20}, 20, {20}},
        {"Windows 10 1809 to 1909", {19}, 19, {20, 19}},
        {"older Windows", {}, 0, {20, 19}},
    };
    for (const auto& c : cases) {
        gAttributeCalls.clear();
        gAttributesTaken = c.taken;
        EXPECT_EQ(ui::UseDarkCaption(hwnd, &recordAttribute), c.result) << c.what;
        ASSERT_EQ(gAttributeCalls.size(), c.asked.size()) << c.what;
        for (size_t i = 0; i < c.asked.size(); ++i) {
            EXPECT_EQ(gAttributeCalls[i].attribute, c.asked[i]) << c.what;
            EXPECT_EQ(gAttributeCalls[i].hwnd, hwnd) << c.what;
            EXPECT_EQ(gAttributeCalls[i].size, sizeof(BOOL)) << c.what;
            EXPECT_EQ(gAttributeCalls[i].value, TRUE) << c.what;
        }
    }
}

// A stand-in for oleacc's annotation service that writes down what it is asked.
class RecordingPropServices : public IAccPropServices {
public:
    struct Call {
        HWND hwnd;
        DWORD object, child;
        GUID prop;
        std::wstring text;  // SetHwndPropStr
        VARTYPE vt = VT_EMPTY;
        long value = 0;  // SetHwndProp with VT_I4
    };
    std::vector<Call> sets;
    std::vector<HWND> cleared;

    HRESULT WINAPI QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG WINAPI AddRef() override { return 2; }
    ULONG WINAPI Release() override { return 1; }
    HRESULT WINAPI SetPropValue(const BYTE*, DWORD, MSAAPROPID, VARIANT) override { return E_NOTIMPL; }
    HRESULT WINAPI SetPropServer(const BYTE*, DWORD, const MSAAPROPID*, int, IAccPropServer*, AnnoScope) override {
        return E_NOTIMPL;
    }
    HRESULT WINAPI ClearProps(const BYTE*, DWORD, const MSAAPROPID*, int) override { return E_NOTIMPL; }
    HRESULT WINAPI SetHwndProp(HWND hwnd, DWORD object, DWORD child, MSAAPROPID prop, VARIANT var) override {
        sets.push_back({hwnd, object, child, prop, L"", var.vt, var.vt == VT_I4 ? var.lVal : 0});
        return S_OK;
    }
    HRESULT WINAPI SetHwndPropStr(HWND hwnd, DWORD object, DWORD child, MSAAPROPID prop, LPCWSTR str) override {
        sets.push_back({hwnd, object, child, prop, str ? str : L"", VT_BSTR, 0});
        return S_OK;
    }
    HRESULT WINAPI SetHwndPropServer(HWND, DWORD, DWORD, const MSAAPROPID*, int, IAccPropServer*, AnnoScope) override {
        return E_NOTIMPL;
    }
    HRESULT WINAPI ClearHwndProps(HWND hwnd, DWORD, DWORD, const MSAAPROPID*, int) override {
        cleared.push_back(hwnd);
        return S_OK;
    }
    HRESULT WINAPI ComposeHwndIdentityString(HWND, DWORD, DWORD, BYTE**, DWORD*) override { return E_NOTIMPL; }
    HRESULT WINAPI DecomposeHwndIdentityString(const BYTE*, DWORD, HWND*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT WINAPI SetHmenuProp(HMENU, DWORD, MSAAPROPID, VARIANT) override { return E_NOTIMPL; }
    HRESULT WINAPI SetHmenuPropStr(HMENU, DWORD, MSAAPROPID, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT WINAPI SetHmenuPropServer(HMENU, DWORD, const MSAAPROPID*, int, IAccPropServer*, AnnoScope) override {
        return E_NOTIMPL;
    }
    HRESULT WINAPI ClearHmenuProps(HMENU, DWORD, const MSAAPROPID*, int) override { return E_NOTIMPL; }
    HRESULT WINAPI ComposeHmenuIdentityString(HMENU, DWORD, BYTE**, DWORD*) override { return E_NOTIMPL; }
    HRESULT WINAPI DecomposeHmenuIdentityString(const BYTE*, DWORD, HMENU*, DWORD*) override { return E_NOTIMPL; }

    // The last text given as the control's name, "" for none.
    std::wstring nameOf(HWND h) const {
        std::wstring out;
        for (const auto& c : sets)
            if (c.hwnd == h && guidText(c.prop) == kName && c.vt == VT_BSTR)
                out = c.text;
        return out;
    }
    static std::wstring guidText(const GUID& g) {
        wchar_t buf[64] = {};
        StringFromGUID2(g, buf, 64);
        return buf;
    }
    // As the documentation writes them, apart from the product's constants.
    static constexpr const wchar_t* kName = L"{608D3DF8-8128-4AA7-A428-F55E49267291}";
    static constexpr const wchar_t* kLiveSetting = L"{C12BCD8E-2A8E-4950-8AE7-3625111D58EB}";
};

int gLiveEvents = 0;
HWND gLiveEventWindow = nullptr;
void CALLBACK onLiveRegion(HWINEVENTHOOK, DWORD event, HWND h, LONG object, LONG child, DWORD, DWORD) {
    if (event == EVENT_OBJECT_LIVEREGIONCHANGED && object == OBJID_CLIENT && child == CHILDID_SELF) {
        ++gLiveEvents;
        gLiveEventWindow = h;
    }
}

// The badge as a live region: polite (UI Automation's LiveSetting), named without its leading
// dot, and announced at each change of its text, not when it is set again as it was. A label
// that is not one is neither annotated nor announced. The annotations go with the label.
TEST(LiveRegion, BadgeIsNamedWithoutItsDotAndAnnouncedOnChange) {
    RecordingPropServices services;
    ui::accessibility::UsePropServicesForTest(&services);
    struct Restore {
        ~Restore() { ui::accessibility::UsePropServicesForTest(nullptr); }
    } restore;
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_LIVEREGIONCHANGED, EVENT_OBJECT_LIVEREGIONCHANGED, nullptr,
                                         &onLiveRegion, GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(hook, nullptr);
    gLiveEvents = 0;
    {
        std::string err;
        auto w = testsupport::MakeTestWindow(&err);
        ASSERT_TRUE(w) << err;
        ui::Label* badge =
            w->addBadge(w.get(), "● در حال اتصال به سرور تاویک", ui::FontStyle{12, true}, ui::offlineRed);
        ui::Label* other = w->addLabel(w.get(), "● شناسه", ui::FontStyle{9, false}, ui::titleColor);
        ASSERT_TRUE(badge && other);
        badge->setLiveRegion();
        HWND b = badge->hwnd();

        bool polite = false;
        for (const auto& c : services.sets)
            if (c.hwnd == b && RecordingPropServices::guidText(c.prop) == RecordingPropServices::kLiveSetting)
                polite = c.vt == VT_I4 && c.value == 1 && c.object == static_cast<DWORD>(OBJID_CLIENT) &&
                         c.child == CHILDID_SELF;
        EXPECT_TRUE(polite);
        EXPECT_EQ(services.nameOf(b), L"در حال اتصال به سرور تاویک");
        testsupport::Pump();
        EXPECT_EQ(gLiveEvents, 0);  // made, not changed

        badge->setText("● متصل به سرور تاویک");
        EXPECT_EQ(services.nameOf(b), L"متصل به سرور تاویک");
        testsupport::Pump();
        EXPECT_EQ(gLiveEvents, 1);
        EXPECT_EQ(gLiveEventWindow, b);
        // The same text again, through the widget or straight to the window: nothing new.
        badge->setText("● متصل به سرور تاویک");
        SetWindowTextW(b, L"● متصل به سرور تاویک");
        testsupport::Pump();
        EXPECT_EQ(gLiveEvents, 1);
        badge->setText("● قطع از سرور تاویک");
        testsupport::Pump();
        EXPECT_EQ(gLiveEvents, 2);
        EXPECT_EQ(services.nameOf(b), L"قطع از سرور تاویک");

        other->setText("● شناسه دیگر");
        testsupport::Pump();
        EXPECT_EQ(gLiveEvents, 2);
        EXPECT_EQ(services.nameOf(other->hwnd()), L"");
        EXPECT_TRUE(services.cleared.empty());
        const size_t before = services.sets.size();
        w.reset();
        EXPECT_EQ(services.cleared, std::vector<HWND>{b});
        EXPECT_EQ(services.sets.size(), before);
    }
    UnhookWinEvent(hook);
}

TEST(LiveRegion, ReadAloudDropsTheLeadingDotOnly) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"● متصل به سرور تاویک", L"متصل به سرور تاویک"},
        {L"●   قطع", L"قطع"},
        {L"●", L""},
        {L"متصل ●", L"متصل ●"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::Label::ReadAloud(c.in), c.out) << c.in;
}

}  // namespace
