// The support window on the screens people have: the real launcher on a screen of a given size,
// work area and dpi. tools/wine/screen.sh gives each run an Xvfb and a Wine prefix of its own
// and names the screen in TAVIK_SCREEN (WxH), TAVIK_SCREEN_DPI and TAVIK_SCREEN_WORK (x,y,w,h of
// the work area, or "-" for the whole screen). The window lies inside the work area; the ID, the
// password, both copy buttons and the full-access button are in view; the contacts come into view
// by wheel, scroll bar and Tab, and their links open; the badge's dot is drawn at the screen's dpi.

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "build_config.h"
#include "drive/window.h"
#include "platform/files.h"
#include "support/launcher_process.h"
#include "support/profile.h"
#include "support/screen_capture.h"
#include "testing/rendezvous/listener.h"
#include "ui/app_model.h"
#include "ui/texts.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LauncherProcess;
using testsupport::TempDir;
using testsupport::WaitFor;

std::string envText(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

struct Screen {
    SIZE size{0, 0};
    UINT dpi = 0;
    RECT work{0, 0, 0, 0};
    std::string name;  // "1366x768@96"
};

// The screen this run was given; false when the variables are missing or malformed.
bool askedScreen(Screen* s) {
    const std::string size = envText("TAVIK_SCREEN"), dpi = envText("TAVIK_SCREEN_DPI"),
                      work = envText("TAVIK_SCREEN_WORK");
    long w = 0, h = 0, d = 0;
    if (sscanf(size.c_str(), "%ldx%ld", &w, &h) != 2 || sscanf(dpi.c_str(), "%ld", &d) != 1 || w <= 0 || h <= 0 ||
        d <= 0)
        return false;
    s->size = SIZE{w, h};
    s->dpi = static_cast<UINT>(d);
    s->name = size + "@" + dpi;
    if (work == "-" || work.empty()) {
        s->work = RECT{0, 0, w, h};
        return true;
    }
    long x = 0, y = 0, ww = 0, wh = 0;
    if (sscanf(work.c_str(), "%ld,%ld,%ld,%ld", &x, &y, &ww, &wh) != 4)
        return false;
    s->work = RECT{x, y, x + ww, y + wh};
    return true;
}

std::string str(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + " (" + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) +
           ")";
}

bool inside(const RECT& in, const RECT& out) {
    return in.left >= out.left && in.top >= out.top && in.right <= out.right && in.bottom <= out.bottom &&
           in.right > in.left && in.bottom > in.top;
}

bool sameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

RECT windowRect(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
}

// The client area in screen coordinates (the window is mirrored: the mapped corners come back
// swapped left for right).
RECT clientOnScreen(HWND h) {
    RECT r{};
    GetClientRect(h, &r);
    MapWindowPoints(h, nullptr, reinterpret_cast<POINT*>(&r), 2);
    if (r.left > r.right)
        std::swap(r.left, r.right);
    return r;
}

std::string text(HWND h) { return drive::TextOf(h); }

std::wstring className(HWND h) {
    wchar_t buf[256] = {};
    GetClassNameW(h, buf, 256);
    return buf;
}

std::vector<HWND> children(HWND parent) { return drive::ChildrenOf(parent); }

bool isScrollBar(HWND h) { return lstrcmpiW(className(h).c_str(), L"ScrollBar") == 0; }

struct Control {
    const char* name;
    HWND hwnd;
};

// The window's controls by name, in layout order; empty when the tree is not the launcher's.
struct Tree {
    HWND logo = nullptr, header = nullptr, badge = nullptr, idCard = nullptr, idLabel = nullptr,
         idCopy = nullptr, passCard = nullptr, passLabel = nullptr, passCopy = nullptr, newPass = nullptr,
         install = nullptr,
         infoCard = nullptr, link = nullptr, footer = nullptr;
    bool ok = false;

    std::vector<Control> essentials() const {
        return {{"header", header},     {"badge", badge},         {"idCard", idCard},     {"idLabel", idLabel},
                {"idCopyBtn", idCopy},  {"passCard", passCard},   {"passLabel", passLabel},
                {"passCopyBtn", passCopy}, {"newPassBtn", newPass}, {"installBtn", install}};
    }
    std::vector<Control> all() const {
        return {{"logo", logo},           {"headerText", header},   {"badgeLabel", badge},
                {"idCard", idCard},       {"idLabel", idLabel},     {"idCopyBtn", idCopy},  {"passCard", passCard},
                {"passLabel", passLabel}, {"passCopyBtn", passCopy}, {"newPassBtn", newPass},
                {"installBtn", install},  {"infoCard", infoCard},
                {"links", link},          {"footerLabel", footer}};
    }
};

Tree readTree(HWND mw) {
    Tree t;
    std::vector<HWND> top;
    for (HWND c : children(mw))
        if (!isScrollBar(c))
            top.push_back(c);
    if (top.size() != 8)
        return t;
    auto id = children(top[3]), pass = children(top[4]), info = children(top[6]);
    if (id.size() != 2 || pass.size() != 3 || info.size() != 2)
        return t;
    t.logo = top[0];
    t.header = top[1];
    t.badge = top[2];
    t.idCard = top[3];
    t.idLabel = id[0];
    t.idCopy = id[1];
    t.passCard = top[4];
    t.passLabel = pass[0];
    t.passCopy = pass[1];
    t.newPass = pass[2];
    t.install = top[5];
    t.infoCard = top[6];
    t.link = info[1];
    t.footer = top[7];
    t.ok = className(t.link) == L"SysLink";
    return t;
}

// The window's scroll bar control while it shows; null otherwise.
HWND scrollBarOf(HWND mw) {
    for (HWND c : children(mw))
        if (isScrollBar(c) && (GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE))
            return c;
    return nullptr;
}

bool hasScrollBar(HWND mw) { return scrollBarOf(mw) != nullptr; }

// The part of the client area that shows the content: beside the scroll bar, not under it.
RECT contentArea(HWND mw) {
    RECT area = clientOnScreen(mw);
    if (HWND bar = scrollBarOf(mw)) {
        const RECT b = windowRect(bar);
        if (b.left <= area.left)
            area.left = b.right;
        else
            area.right = b.left;
    }
    return area;
}

// The rectangles of the window and its controls, for the log and the closing note.
void printGeometry(const Screen& s, const char* when, HWND mw, const Tree& t) {
    printf("[%s %s] work %s window %s client %s scroll bar %s\n", s.name.c_str(), when, str(s.work).c_str(),
           str(windowRect(mw)).c_str(), str(clientOnScreen(mw)).c_str(), hasScrollBar(mw) ? "yes" : "no");
    if (HWND bar = scrollBarOf(mw))
        printf("[%s %s]   %-12s %s\n", s.name.c_str(), when, "scrollBar", str(windowRect(bar)).c_str());
    for (const auto& c : t.all())
        printf("[%s %s]   %-12s %s\n", s.name.c_str(), when, c.name, str(windowRect(c.hwnd)).c_str());
    fflush(stdout);
}

// The window inside the work area (and so the screen), every essential control inside the
// visible client area.
void expectEssentialsInView(const Screen& s, HWND mw, const Tree& t) {
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    const RECT win = windowRect(mw), client = contentArea(mw);
    EXPECT_TRUE(inside(win, s.work)) << "window " << str(win) << " work area " << str(s.work);
    EXPECT_TRUE(inside(win, screen)) << "window " << str(win) << " screen " << str(screen);
    for (const auto& c : t.essentials()) {
        const RECT r = windowRect(c.hwnd);
        EXPECT_TRUE(inside(r, client)) << c.name << " " << str(r) << " client " << str(client);
        EXPECT_TRUE(inside(r, s.work)) << c.name << " " << str(r) << " work area " << str(s.work);
    }
}

// Returns once the launcher's UI thread has finished what it was doing (a layout moves many
// controls one after the other): a sent message waits for its next look at the queue.
void settle(HWND mw) { SendMessageTimeoutW(mw, WM_NULL, 0, 0, SMTO_NORMAL, 10000, nullptr); }

// Where everything fits (1280x1024 at 96 DPI), the client area and the controls as they were
// laid out before the window learnt to fit smaller screens, in client coordinates (the frame is
// Wine's, and Wine 10's caption is 7 pixels taller than Wine 8's): nothing may move there but
// the password's copy button, which shares its row with the new-password button since it came.
struct Before {
    const char* screen;
    const char* when;
    RECT client;
    std::vector<std::pair<const char*, RECT>> controls;
};

const std::vector<Before>& beforeTable() {
    static const std::vector<Before> table = {
        {"1280x1024@96",
         "id shown",
         {0, 0, 432, 801},
         {{"logo", {168, 10, 264, 106}},        {"headerText", {16, 114, 416, 179}},
          {"badgeLabel", {16, 187, 416, 214}},
          {"idCard", {16, 222, 416, 386}},      {"idLabel", {28, 257, 404, 339}},
          {"idCopyBtn", {165, 345, 267, 376}},  {"passCard", {16, 394, 416, 500}},
          {"passLabel", {28, 425, 404, 457}},   {"passCopyBtn", {218, 461, 318, 492}},
          {"newPassBtn", {114, 461, 214, 492}},
          {"installBtn", {16, 508, 416, 546}},  {"infoCard", {16, 554, 416, 765}},
          {"links", {91, 734, 342, 755}},       {"footerLabel", {16, 773, 416, 789}}}},
        {"1280x1024@96",
         "preparing",
         {0, 0, 432, 883},
         {{"idCard", {16, 222, 416, 468}},      {"idLabel", {28, 257, 404, 421}},
          {"idCopyBtn", {165, 427, 267, 458}},  {"passCard", {16, 476, 416, 582}},
          {"passCopyBtn", {218, 543, 318, 574}}, {"newPassBtn", {114, 543, 214, 574}},
          {"installBtn", {16, 590, 416, 628}},
          {"infoCard", {16, 636, 416, 847}},    {"links", {91, 816, 342, 837}},
          {"footerLabel", {16, 855, 416, 871}}}},
        {"1280x1024@96", "smallest", {0, 0, 412, 883}, {{"installBtn", {16, 590, 396, 628}}}},
    };
    return table;
}

// Controls as wide as their text: their width follows the font's measure (Wine 8 and 10 differ
// by a few pixels, more for the links' SysLink), so their centre and rows are compared.
bool widthFollowsText(const std::string& name) {
    return name == "idCopyBtn" || name == "passCopyBtn" || name == "newPassBtn" || name == "links";
}

bool sameRow(const RECT& a, const RECT& b) { return a.top == b.top && a.bottom == b.bottom; }
// Centred in the same row: a width of the other parity rounds the centre by half a pixel (the
// half-spaces gave Wine 10's link text an even width where it was odd).
bool sameCentre(const RECT& a, const RECT& b) { return std::abs((a.left + a.right) - (b.left + b.right)) <= 1; }

RECT inClient(const RECT& r, const RECT& client) {
    return RECT{r.left - client.left, r.top - client.top, r.right - client.left, r.bottom - client.top};
}

void expectAsBefore(const Screen& s, const char* when, HWND mw, const Tree& t) {
    for (const auto& b : beforeTable()) {
        if (s.name != b.screen || std::string(when) != b.when)
            continue;
        const RECT client = clientOnScreen(mw);
        EXPECT_TRUE(sameRect(inClient(client, client), b.client))
            << when << ": client " << str(inClient(client, client)) << " was " << str(b.client);
        EXPECT_FALSE(hasScrollBar(mw)) << when;
        for (const auto& [name, rect] : b.controls) {
            for (const auto& c : t.all()) {
                if (std::string(c.name) != name)
                    continue;
                const RECT now = inClient(windowRect(c.hwnd), client);
                const bool same = widthFollowsText(name) ? sameRow(now, rect) && sameCentre(now, rect)
                                                         : sameRect(now, rect);
                EXPECT_TRUE(same) << when << ": " << name << " " << str(now) << " was " << str(rect);
            }
        }
    }
}

// Posts a key press to the launcher's window; the launcher's loop sees it as typed.
void postKey(HWND target, WPARAM vk) {
    PostMessageW(target, WM_KEYDOWN, vk, 1);
    PostMessageW(target, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
}

HWND focusOf(HWND mw) {
    GUITHREADINFO gti{};
    gti.cbSize = sizeof(gti);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(mw, nullptr), &gti))
        return nullptr;
    return gti.hwndFocus;
}

// Sends msg until done() holds or one moves nothing any more; whether done() held. Sent, not
// posted: the launcher has scrolled and laid out when the call returns.
bool scrollUntil(HWND mw, HWND watched, UINT msg, WPARAM wp, LPARAM lp, const std::function<bool()>& done) {
    for (int i = 0; i < 40 && !done(); ++i) {
        const RECT before = windowRect(watched);
        SendMessageTimeoutW(mw, msg, wp, lp, SMTO_NORMAL, 10000, nullptr);
        if (sameRect(windowRect(watched), before))
            break;
    }
    return done();
}

// The handler of a URL scheme pointed at the recording program for the test's life; the old
// command comes back afterwards. Wine 8 reads URL protocols from HKEY_CLASSES_ROOT only.
class RecordingScheme {
public:
    explicit RecordingScheme(const std::wstring& scheme) : key_(scheme + L"\\shell\\open\\command") {
        wchar_t old[2048] = {};
        DWORD size = sizeof(old);
        had_ = RegGetValueW(HKEY_CLASSES_ROOT, key_.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, old, &size) ==
               ERROR_SUCCESS;
        old_ = old;
        ok_ = set(L"\"" + base::Widen(testsupport::BinPath("url_recorder.exe")) + L"\" \"%1\"");
    }
    ~RecordingScheme() {
        if (had_)
            set(old_);
        else
            RegDeleteKeyValueW(HKEY_CLASSES_ROOT, key_.c_str(), nullptr);
    }
    bool ok() const { return ok_; }

private:
    bool set(const std::wstring& command) {
        base::UniqueHKey h;
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, h.put(),
                            nullptr) != ERROR_SUCCESS)
            return false;
        return RegSetValueExW(h.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                              static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    std::wstring key_, old_;
    bool had_ = false, ok_ = false;
};

// What the handler was given, or "<nothing>" when it did not run within the wait.
std::string waitForRecord(const std::string& path) {
    std::string got = "<nothing>";
    WaitFor(
        [&] {
            auto r = platform::ReadWholeFile(path);
            if (r.ok())
                got = r.value;
            return r.ok();
        },
        20s);
    return got;
}

using Capture = testsupport::ScreenCapture;

// Where a label shows its text in `color` over `bg`: pixels at least half-way from bg to color
// (anti-aliased edges count from half coverage) and not far off that line (other colours).
std::vector<bool> inkOf(const Capture& cap, COLORREF color, COLORREF bg) {
    const int dr = GetRValue(color) - GetRValue(bg), dg = GetGValue(color) - GetGValue(bg),
              db = GetBValue(color) - GetBValue(bg);
    const double len2 = dr * dr + dg * dg + db * db;
    std::vector<bool> ink(static_cast<size_t>(cap.width() * cap.height()));
    for (int y = 0; y < cap.height(); ++y)
        for (int x = 0; x < cap.width(); ++x) {
            const COLORREF p = cap.pixel(x, y);
            const int pr = GetRValue(p) - GetRValue(bg), pg = GetGValue(p) - GetGValue(bg), pb = GetBValue(p) - GetBValue(bg);
            const double t = (pr * dr + pg * dg + pb * db) / len2;
            const double off = std::max({std::abs(pr - t * dr), std::abs(pg - t * dg), std::abs(pb - t * db)});
            ink[static_cast<size_t>(y * cap.width() + x)] = t >= 0.5 && off <= 48;
        }
    return ink;
}

struct Blob {
    RECT box{0, 0, 0, 0};  // in the capture
    int pixels = 0;
    RECT restBox{0, 0, 0, 0};  // the ink outside the blob
    int restPixels = 0;
};

// The 8-connected region of ink that holds the rightmost ink (the start of a right-to-left line),
// and the bounds of all the other ink.
Blob rightmostBlob(const std::vector<bool>& ink, int w, int h) {
    Blob b;
    int sx = -1, sy = -1;
    for (int x = w - 1; x >= 0 && sx < 0; --x)
        for (int y = 0; y < h; ++y)
            if (ink[static_cast<size_t>(y * w + x)]) {
                sx = x;
                sy = y;
                break;
            }
    if (sx < 0)
        return b;
    std::vector<bool> in(ink.size());
    std::vector<POINT> todo{{sx, sy}};
    in[static_cast<size_t>(sy * w + sx)] = true;
    b.box = RECT{sx, sy, sx + 1, sy + 1};
    while (!todo.empty()) {
        const POINT p = todo.back();
        todo.pop_back();
        ++b.pixels;
        b.box = RECT{std::min(b.box.left, p.x), std::min(b.box.top, p.y), std::max(b.box.right, p.x + 1),
                     std::max(b.box.bottom, p.y + 1)};
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int x = p.x + dx, y = p.y + dy;
                const size_t i = static_cast<size_t>(y * w + x);
                if (x >= 0 && y >= 0 && x < w && y < h && ink[i] && !in[i]) {
                    in[i] = true;
                    todo.push_back({x, y});
                }
            }
    }
    b.restBox = RECT{w, h, -1, -1};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y * w + x);
            if (ink[i] && !in[i]) {
                ++b.restPixels;
                b.restBox = RECT{std::min(b.restBox.left, static_cast<LONG>(x)), std::min(b.restBox.top, static_cast<LONG>(y)),
                                 std::max(b.restBox.right, static_cast<LONG>(x + 1)),
                                 std::max(b.restBox.bottom, static_cast<LONG>(y + 1))};
            }
        }
    return b;
}

class SupportWindowScreen : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(askedScreen(&screen_)) << "run through tools/wine/screen.sh (TAVIK_SCREEN, TAVIK_SCREEN_DPI)";
        // The run must be on the screen it names, else it tests another one.
        ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), screen_.size.cx);
        ASSERT_EQ(GetSystemMetrics(SM_CYSCREEN), screen_.size.cy);
        ASSERT_EQ(GetDpiForSystem(), screen_.dpi);
        MONITORINFO mi{};
        mi.cbSize = sizeof(mi);
        ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi));
        ASSERT_TRUE(sameRect(mi.rcWork, screen_.work)) << str(mi.rcWork) << " asked " << str(screen_.work);
    }

    // The launcher's window with its controls once the ID label shows `idText`.
    HWND openWindow(LauncherProcess& app, const std::string& idText, Tree* t) {
        HWND mw = app.findWindow();
        if (!mw)
            return nullptr;
        *t = readTree(mw);
        if (!t->ok)
            return nullptr;
        WaitFor([&] { return text(t->idLabel) == idText; }, 60s);
        // The round that set the text lays the window out before it takes the next message.
        settle(mw);
        std::this_thread::sleep_for(300ms);
        return mw;
    }

    Screen screen_;
};

// With the ID shown: the essentials in view; the info card, its links and the footer brought into
// view by wheel, scroll bar and Tab, each link opening its URL; Tab past the last link brings the
// ID card back.
TEST_F(SupportWindowScreen, EssentialsInViewAndContactsReachable) {
    const std::string id = testsupport::DemoEngineID();
    ASSERT_EQ(id.size(), 9u) << id;
    RecordingScheme https(L"https");
    ASSERT_TRUE(https.ok());
    TempDir profile;
    const std::string record = profile.path() + "\\opened-url.txt";
    LauncherProcess app(profile, {{"TAVIK_URL_RECORD", record}});
    ASSERT_TRUE(app.started());
    Tree t;
    HWND mw = openWindow(app, drive::GroupedID(id), &t);
    ASSERT_NE(mw, nullptr) << "no window with the launcher's controls";
    ASSERT_EQ(text(t.idLabel), drive::GroupedID(id));
    printGeometry(screen_, "id shown", mw, t);
    expectEssentialsInView(screen_, mw, t);
    expectAsBefore(screen_, "id shown", mw, t);

    const RECT centre = clientOnScreen(mw);
    const LPARAM at = MAKELPARAM((centre.left + centre.right) / 2, (centre.top + centre.bottom) / 2);
    auto visible = [&](HWND h) { return inside(windowRect(h), contentArea(mw)); };
    auto contactsVisible = [&] { return visible(t.infoCard) && visible(t.link) && visible(t.footer); };
    if (!hasScrollBar(mw)) {
        // Everything fits: nothing to scroll, and the wheel moves nothing.
        EXPECT_TRUE(contactsVisible()) << "info card " << str(windowRect(t.infoCard)) << " footer "
                                       << str(windowRect(t.footer)) << " client " << str(clientOnScreen(mw));
        const RECT before = windowRect(t.idCard);
        SendMessageTimeoutW(mw, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), at, SMTO_NORMAL,
                            5000, nullptr);
        EXPECT_TRUE(sameRect(windowRect(t.idCard), before));
    } else {
        // The bar along the left edge, as a right-to-left reader expects it, the client's height.
        const RECT bar = windowRect(scrollBarOf(mw)), client = clientOnScreen(mw);
        EXPECT_EQ(bar.left, client.left);
        EXPECT_EQ(bar.top, client.top);
        EXPECT_EQ(bar.bottom, client.bottom);
        EXPECT_FALSE(contactsVisible());
        // Wheel down to the footer and back up to the header.
        EXPECT_TRUE(scrollUntil(mw, t.footer, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), at,
                                contactsVisible))
            << "footer " << str(windowRect(t.footer)) << " client " << str(clientOnScreen(mw));
        printGeometry(screen_, "wheeled down", mw, t);
        EXPECT_TRUE(scrollUntil(mw, t.header, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(WHEEL_DELTA)), at,
                                [&] { return visible(t.logo) && visible(t.header); }));
        expectEssentialsInView(screen_, mw, t);
        // The scroll bar: to the bottom and back to the top.
        EXPECT_TRUE(scrollUntil(mw, t.footer, WM_VSCROLL, SB_BOTTOM, 0, contactsVisible));
        EXPECT_TRUE(scrollUntil(mw, t.header, WM_VSCROLL, SB_TOP, 0, [&] { return visible(t.logo); }));
        expectEssentialsInView(screen_, mw, t);
    }

    // Tab from the window's own focus to the link control.
    HWND focus = nullptr;
    for (int i = 0; i < 8; ++i) {
        HWND from = focusOf(mw);
        postKey(from ? from : mw, VK_TAB);
        WaitFor([&] { return focusOf(mw) != from; }, 5s);
        focus = focusOf(mw);
        if (focus == t.link)
            break;
    }
    ASSERT_EQ(focus, t.link) << "Tab never reached the links";
    WaitFor([&] { return visible(t.link); }, 5s);
    settle(mw);
    EXPECT_TRUE(visible(t.link)) << "link " << str(windowRect(t.link)) << " client " << str(clientOnScreen(mw));
    EXPECT_TRUE(inside(windowRect(t.link), screen_.work));
    printGeometry(screen_, "link focused", mw, t);

    // Enter opens the focused link; Tab moves to the next one.
    const char* urls[] = {build_config::kSupportWebsiteURL, build_config::kSupportTelegramURL,
                          build_config::kSupportWhatsAppURL, build_config::kSupportInstagramURL};
    for (size_t i = 0; i < 4; ++i) {
        DeleteFileW(base::Widen(record).c_str());
        if (i > 0)
            postKey(t.link, VK_TAB);
        postKey(t.link, VK_RETURN);
        EXPECT_EQ(waitForRecord(record), urls[i]) << "link " << i;
    }
    // Past the last link the focus goes round to the ID card's copy button, and the card into view.
    postKey(t.link, VK_TAB);
    EXPECT_TRUE(WaitFor([&] { return focusOf(mw) == t.idCopy; }, 5s));
    EXPECT_TRUE(WaitFor([&] { return visible(t.idCard) && visible(t.idCopy); }, 5s))
        << "ID card " << str(windowRect(t.idCard)) << " client " << str(clientOnScreen(mw));
}

// A clean profile whose engine never answers: the two-line preparing text keeps the window
// inside the work area and the essentials in view, and so does the smallest size it allows.
TEST_F(SupportWindowScreen, PreparingTextAndSmallestSizeStayInside) {
    TempDir profile;
    LauncherProcess app(profile, {{"TAVIK_DEMO_GETID", "fail"}});
    ASSERT_TRUE(app.started());
    Tree t;
    HWND mw = openWindow(app, ui::texts::kPreparingText, &t);
    ASSERT_NE(mw, nullptr) << "no window with the launcher's controls";
    ASSERT_EQ(text(t.idLabel), ui::texts::kPreparingText);
    printGeometry(screen_, "preparing", mw, t);
    expectEssentialsInView(screen_, mw, t);
    expectAsBefore(screen_, "preparing", mw, t);

    // As small as it may be made: never larger than the work area, the essentials still in view,
    // and no smaller than 420 by 580 (at 96 DPI) where the work area has room for that.
    const RECT before = windowRect(mw);
    SetWindowPos(mw, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
    WaitFor([&] { return !sameRect(windowRect(mw), before); }, 5s);
    settle(mw);
    const RECT small = windowRect(mw);
    printGeometry(screen_, "smallest", mw, t);
    expectAsBefore(screen_, "smallest", mw, t);
    const int workW = screen_.work.right - screen_.work.left, workH = screen_.work.bottom - screen_.work.top;
    EXPECT_LE(small.right - small.left, workW);
    EXPECT_LE(small.bottom - small.top, workH);
    EXPECT_GE(small.right - small.left, std::min(MulDiv(420, static_cast<int>(screen_.dpi), 96), workW));
    EXPECT_GE(small.bottom - small.top, std::min(MulDiv(580, static_cast<int>(screen_.dpi), 96), workH));
    expectEssentialsInView(screen_, mw, t);
}

// The badge's dot (U+25CF, which the window's font has no glyph for) shows as a filled round
// blob in the badge's colour at the right end of its text, sized to the 12 pt font at the
// screen's dpi, apart from the text that follows it: red while the server is away, green once
// it answers.
TEST_F(SupportWindowScreen, BadgeDotIsDrawn) {
    TempDir profile;
    rendezvous::Listener listener;
    LauncherProcess app(profile);
    ASSERT_TRUE(app.started());
    Tree t;
    HWND mw = openWindow(app, drive::GroupedID(testsupport::DemoEngineID()), &t);
    ASSERT_NE(mw, nullptr) << "no window with the launcher's controls";
    const double em = 12.0 * screen_.dpi / 72;
    struct Case {
        const char* state;
        const char* text;
        COLORREF color;
    };
    const Case cases[] = {{"offline", ui::texts::kBadgeOffline, ui::offlineRed},
                          {"online", ui::texts::kBadgeOnline, ui::onlineGreen}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        if (std::string(c.state) == "online") {
            ASSERT_TRUE(listener.start()) << "port 21116 is taken";
        }
        ASSERT_TRUE(WaitFor([&] { return text(t.badge) == c.text; }, 10s)) << text(t.badge);
        settle(mw);
        std::this_thread::sleep_for(300ms);
        const RECT r = windowRect(t.badge);
        ASSERT_TRUE(inside(r, contentArea(mw))) << "badge " << str(r);
        const Capture cap(r);
        ASSERT_GT(cap.width(), 0) << "no capture of " << str(r);
        const Blob b = rightmostBlob(inkOf(cap, c.color, ui::bgColor), cap.width(), cap.height());
        const int bw = b.box.right - b.box.left, bh = b.box.bottom - b.box.top;
        const double fill = bw * bh > 0 ? static_cast<double>(b.pixels) / (bw * bh) : 0;
        printf("[%s %s] badge %s: blob %dx%d at %ld,%ld fill %.2f, the rest of the text %ld..%ld x %ld..%ld (%d pixels)\n",
               screen_.name.c_str(), c.state, str(r).c_str(), bw, bh, b.box.left, b.box.top, fill, b.restBox.left,
               b.restBox.right, b.restBox.top, b.restBox.bottom, b.restPixels);
        fflush(stdout);
        // Round, filled (a disc fills pi/4 of its box), about half the em across.
        EXPECT_LE(std::abs(bw - bh), std::max(1, bh / 8)) << bw << "x" << bh;
        EXPECT_NEAR(fill, 0.785, 0.09);
        EXPECT_GE(bh, 0.3 * em);
        EXPECT_LE(bh, 0.65 * em);
        // The text follows it to the left, with a gap, its lines level with the dot.
        ASSERT_GT(b.restBox.right - b.restBox.left, 4 * em) << "the text itself is missing";
        EXPECT_LT(b.restBox.right, b.box.left) << "no gap between the dot and the text";
        const LONG mid = (b.box.top + b.box.bottom) / 2;
        EXPECT_GT(mid, b.restBox.top);
        EXPECT_LT(mid, b.restBox.bottom);
    }
}

}  // namespace
