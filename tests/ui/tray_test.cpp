#include "ui/tray.h"

#include "base/utf.h"
#include "support/ui_window.h"
#include "ui/app_model.h"
#include "ui/texts.h"
#include "ui/widgets.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

TEST(FitToField, CutsToTheFieldLeavingRoomForTheNul) {
    const std::wstring pair = L"\U0001F600";  // one character, two UTF-16 units
    struct Case {
        std::wstring text;
        size_t capacity;
        std::wstring want;
    } cases[] = {
        {L"پشتیبانی تاویک", 64, L"پشتیبانی تاویک"},
        {std::wstring(63, L'a'), 64, std::wstring(63, L'a')},
        {std::wstring(64, L'a'), 64, std::wstring(63, L'a')},
        {std::wstring(300, L'b'), 256, std::wstring(255, L'b')},
        {std::wstring(62, L'a') + pair, 64, std::wstring(62, L'a')},  // the pair would be split
        {std::wstring(61, L'a') + pair, 64, std::wstring(61, L'a') + pair},
        {L"", 64, L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::fitToField(c.text, c.capacity), c.want) << c.text.size() << " in " << c.capacity;
}

// Whether the shell still knows the icon: NIM_MODIFY fails for an icon it does not have.
bool shellHasIcon(HWND window) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window;
    nid.uID = ui::TrayIcon::kIconId;
    nid.uFlags = NIF_TIP;
    wcscpy(nid.szTip, L"probe");
    return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

// The main window the icon's messages go to.
std::unique_ptr<ui::MainWindow> makeHost() {
    std::string error;
    auto host = testsupport::MakeTestWindow(&error, "پشتیبانی تاویک");
    EXPECT_TRUE(host) << error;
    return host;
}

TEST(TrayIcon, AddsItselfAndRemovesItselfInItsDestructor) {
    auto host = makeHost();
    ASSERT_TRUE(host);
    HWND window = nullptr;
    {
        auto tray = ui::TrayIcon::Create(*host);
        ASSERT_TRUE(tray);
        window = tray->window();
        EXPECT_EQ(window, host->hwnd()) << "no window of its own";
        tray->setTooltip(L"پشتیبانی تاویک");
        tray->setIcon(LoadIconW(nullptr, IDI_APPLICATION));
        EXPECT_TRUE(shellHasIcon(window));
        EXPECT_TRUE(tray->showInfo(L"پشتیبانی تاویک", L"متن"));
        ASSERT_TRUE(tray->lastBalloon());
        // Every balloon asks for no sound and for the shell's quiet time.
        EXPECT_EQ(tray->lastBalloon()->flags, DWORD(NIIF_INFO | NIIF_NOSOUND | NIIF_RESPECT_QUIET_TIME));
        EXPECT_EQ(tray->lastBalloon()->text, L"متن");
        EXPECT_TRUE(tray->showError(std::wstring(100, L't'), std::wstring(400, L'x')));  // cut, not refused
        EXPECT_EQ(tray->lastBalloon()->flags, DWORD(NIIF_ERROR | NIIF_NOSOUND | NIIF_RESPECT_QUIET_TIME));
        EXPECT_EQ(tray->balloonCount(), 2u);
        EXPECT_EQ(tray->lastBalloon()->title, std::wstring(63, L't'));
        EXPECT_EQ(tray->lastBalloon()->text, std::wstring(255, L'x'));
    }
    EXPECT_FALSE(shellHasIcon(window));
    // The host's window stays, and the icon's messages reach nothing now.
    EXPECT_TRUE(IsWindow(window));
    SendMessageW(window, ui::kMsgTrayCallback, ui::TrayIcon::kIconId, WM_RBUTTONUP);
    SendMessageW(window, WM_COMMAND, ui::kTrayFirstMenuId, 0);
}

TEST(TrayIcon, RemoveTakesTheIconAwayForGood) {
    auto host = makeHost();
    ASSERT_TRUE(host);
    auto tray = ui::TrayIcon::Create(*host);
    ASSERT_TRUE(tray);
    tray->remove();
    EXPECT_FALSE(shellHasIcon(tray->window()));
    EXPECT_FALSE(tray->showInfo(L"t", L"x"));
    // A restarted shell must not bring a removed icon back.
    SendMessageW(tray->window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_FALSE(shellHasIcon(tray->window()));
}

TEST(TrayIcon, ComesBackWhenTheShellIsRestarted) {
    auto host = makeHost();
    ASSERT_TRUE(host);
    host->hide();  // the broadcast reaches a hidden main window too
    auto tray = ui::TrayIcon::Create(*host);
    ASSERT_TRUE(tray);
    // What a restarted Explorer does to every icon: it forgets it.
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = tray->window();
    nid.uID = ui::TrayIcon::kIconId;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
    ASSERT_FALSE(shellHasIcon(tray->window()));
    // The broadcast reaches every top-level window, so send it the way the shell does.
    SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, SMTO_ABORTIFHUNG, 2000,
                        nullptr);
    EXPECT_TRUE(shellHasIcon(tray->window()));
}

TEST(TrayIcon, LeftButtonRunsTheClickHandlerOnly) {
    auto host = makeHost();
    ASSERT_TRUE(host);
    auto tray = ui::TrayIcon::Create(*host);
    ASSERT_TRUE(tray);
    int clicks = 0, actions = 0;
    tray->setLeftClickHandler([&] { ++clicks; });
    tray->addMenuAction(L"نمایش پنجره", [&] { ++actions; });
    for (UINT mouse : {WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONDBLCLK, WM_MBUTTONDOWN})
        SendMessageW(tray->window(), ui::kMsgTrayCallback, ui::TrayIcon::kIconId, mouse);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(actions, 0);
}

// Opens the icon's real popup menu with the right button, reads its entries from the menu
// window and picks entry `pick` (0-based) with the keyboard, as a user could. The picked command
// arrives as a posted WM_COMMAND and is dispatched before this returns.
struct MenuSeen {
    bool seen = false;
    int count = -1;
    std::wstring texts[2];
    std::optional<WPARAM> quitCode;  // a WM_QUIT met while dispatching
};
MenuSeen pickFromMenu(HWND trayWindow, int pick) {
    MenuSeen seen;
    std::thread user([&] {
        for (int i = 0; i < 200; ++i) {
            HWND menuWnd = FindWindowW(L"#32768", nullptr);
            if (menuWnd && IsWindowVisible(menuWnd)) {
                HMENU menu = reinterpret_cast<HMENU>(SendMessageW(menuWnd, MN_GETHMENU, 0, 0));
                seen.count = GetMenuItemCount(menu);
                for (int k = 0; k < 2 && k < seen.count; ++k) {
                    wchar_t buf[64] = {};
                    GetMenuStringW(menu, k, buf, 64, MF_BYPOSITION);
                    seen.texts[k] = buf;
                }
                seen.seen = true;
                for (int k = 0; k <= pick; ++k)
                    PostMessageW(menuWnd, WM_KEYDOWN, VK_DOWN, 0);
                PostMessageW(menuWnd, WM_KEYDOWN, VK_RETURN, 0);
                return;
            }
            Sleep(25);
        }
        // No menu: end the modal loop so the test fails instead of hanging.
        PostMessageW(trayWindow, WM_CANCELMODE, 0, 0);
    });
    SendMessageW(trayWindow, ui::kMsgTrayCallback, ui::TrayIcon::kIconId, WM_RBUTTONUP);
    user.join();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT)
            seen.quitCode = msg.wParam;
        else
            DispatchMessageW(&msg);
    }
    return seen;
}

TEST(TrayIcon, RightButtonOpensTheMenuAndRunsThePickedAction) {
    auto host = makeHost();
    ASSERT_TRUE(host);
    auto tray = ui::TrayIcon::Create(*host);
    ASSERT_TRUE(tray);
    int shown = 0, exited = 0;
    tray->addMenuAction(L"نمایش پنجره", [&] { ++shown; });
    tray->addMenuAction(L"خروج", [&] { ++exited; });
    MenuSeen seen = pickFromMenu(tray->window(), 1);
    ASSERT_TRUE(seen.seen);
    EXPECT_EQ(seen.count, 2);
    EXPECT_EQ(seen.texts[0], L"نمایش پنجره");
    EXPECT_EQ(seen.texts[1], L"خروج");
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(exited, 1);
}

// --- The window's lifetime with the icon, on the real support window's widgets ----------------

// Dispatches what is queued; the exit code of a WM_QUIT met on the way.
std::optional<WPARAM> drain() {
    std::optional<WPARAM> quit;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT)
            quit = msg.wParam;
        else
            DispatchMessageW(&msg);
    }
    return quit;
}

class WindowLifetime : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        window_ = testsupport::MakeTestWindow(&error, "پشتیبانی تاویک");
        ASSERT_TRUE(window_) << error;
        m_.mw = window_.get();
        icon_ = LoadIconW(nullptr, IDI_APPLICATION);
        ui::setupTrayAndClose(m_, icon_);
        ASSERT_TRUE(m_.tray);
        m_.mw->show();
    }
    // Another window takes the foreground, as when the user works elsewhere.
    void focusElsewhere() {
        other_ = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                                 nullptr, nullptr);
        SetForegroundWindow(other_);
    }
    void TearDown() override {
        if (other_)
            DestroyWindow(other_);
        m_.tray.reset();
    }
    bool shownWithFocus() const {
        HWND focus = GetFocus();
        return m_.mw->visible() && GetForegroundWindow() == m_.mw->hwnd() &&
               (focus == m_.mw->hwnd() || IsChild(m_.mw->hwnd(), focus));
    }
    void closeLikeTheUser() {
        SendMessageW(m_.mw->hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
    }

    std::unique_ptr<ui::MainWindow> window_;
    ui::appModel m_;
    HICON icon_ = nullptr;
    HWND other_ = nullptr;
};

// Closing hides the window; the first close of a run says so in a balloon, later ones hide
// without another entry in the notification centre.
TEST_F(WindowLifetime, ClosingHidesWithTheBackgroundBalloonOncePerRun) {
    closeLikeTheUser();
    EXPECT_TRUE(IsWindow(m_.mw->hwnd()));
    EXPECT_FALSE(m_.mw->visible());
    ASSERT_TRUE(m_.tray->lastBalloon());
    EXPECT_EQ(m_.tray->lastBalloon()->flags & NIIF_ICON_MASK, DWORD(NIIF_INFO));
    EXPECT_EQ(m_.tray->lastBalloon()->title, L"پشتیبانی تاویک");
    EXPECT_EQ(m_.tray->lastBalloon()->text, L"در پس" L"\u200C" L"زمینه اجرا است");
    EXPECT_TRUE(shellHasIcon(m_.tray->window()));
    for (int again = 0; again < 2; ++again) {
        SendMessageW(m_.tray->window(), ui::kMsgTrayCallback, ui::TrayIcon::kIconId, WM_LBUTTONDOWN);
        ASSERT_TRUE(m_.mw->visible());
        closeLikeTheUser();
        EXPECT_FALSE(m_.mw->visible());
    }
    EXPECT_EQ(m_.tray->balloonCount(), 1u);
}

// What ending the session does: the Restart Manager's close for an installer
// (ENDSESSION_CLOSEAPP), a log-off and a shut-down each take the icon away at once; the
// installer's ends the loop with 0 as the tray's exit does; the WM_CLOSE that follows any of
// them ends it too, without the background balloon. A session end that was called off changes
// nothing.
TEST(WindowLifetimeAtSessionEnd, EndsWithoutABalloon) {
    struct Case {
        const char* name;
        LPARAM why;
        bool quitsAtOnce;
    } cases[] = {
        {"installer", ENDSESSION_CLOSEAPP, true},
        {"log-off", static_cast<LPARAM>(ENDSESSION_LOGOFF), false},
        {"shut-down", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto window = testsupport::MakeTestWindow(&error, "پشتیبانی تاویک");
        ASSERT_TRUE(window) << error;
        ui::appModel m;  // goes before the window it uses
        m.mw = window.get();
        ui::setupTrayAndClose(m, LoadIconW(nullptr, IDI_APPLICATION));
        ASSERT_TRUE(m.tray);
        m.mw->show();
        HWND w = m.mw->hwnd();
        EXPECT_EQ(SendMessageW(w, WM_QUERYENDSESSION, 0, c.why), TRUE);
        SendMessageW(w, WM_ENDSESSION, TRUE, c.why);
        EXPECT_FALSE(shellHasIcon(w)) << "the icon stays after the session ends";
        auto quit = drain();
        EXPECT_EQ(quit.has_value(), c.quitsAtOnce);
        EXPECT_EQ(quit.value_or(0), 0u);
        SendMessageW(w, WM_CLOSE, 0, 0);
        quit = drain();
        ASSERT_TRUE(quit) << "the close after the session's end did not end the loop";
        EXPECT_EQ(*quit, 0u);
        EXPECT_EQ(m.tray->balloonCount(), 0u);
        EXPECT_TRUE(IsWindow(w));
    }
}

TEST_F(WindowLifetime, ASessionEndThatWasCalledOffChangesNothing) {
    HWND w = m_.mw->hwnd();
    EXPECT_EQ(SendMessageW(w, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP), TRUE);
    SendMessageW(w, WM_ENDSESSION, FALSE, ENDSESSION_CLOSEAPP);
    EXPECT_TRUE(shellHasIcon(w));
    EXPECT_FALSE(drain());
    closeLikeTheUser();
    EXPECT_FALSE(drain());
    EXPECT_FALSE(m_.mw->visible());
    EXPECT_EQ(m_.tray->balloonCount(), 1u);
}

TEST_F(WindowLifetime, LeftClickAndFirstMenuEntryShowTheWindowWithFocus) {
    closeLikeTheUser();
    focusElsewhere();
    SendMessageW(m_.tray->window(), ui::kMsgTrayCallback, ui::TrayIcon::kIconId, WM_LBUTTONDOWN);
    EXPECT_TRUE(shownWithFocus());

    closeLikeTheUser();
    focusElsewhere();
    ASSERT_FALSE(m_.mw->visible());
    MenuSeen seen = pickFromMenu(m_.tray->window(), 0);
    EXPECT_EQ(seen.texts[0], L"نمایش پنجره");
    EXPECT_TRUE(shownWithFocus());
}

TEST_F(WindowLifetime, ExitEntryRemovesTheIconAndEndsTheLoopWithZero) {
    HWND trayWindow = m_.tray->window();
    MenuSeen seen = pickFromMenu(trayWindow, 1);
    EXPECT_EQ(seen.texts[1], L"خروج");
    EXPECT_FALSE(shellHasIcon(trayWindow));  // gone at once, not when the process ends
    ASSERT_TRUE(seen.quitCode);
    EXPECT_EQ(*seen.quitCode, 0u);
}

TEST(WindowLifetimeWithoutTray, ClosingStillHides) {
    std::string error;
    auto window = testsupport::MakeTestWindow(&error, "پشتیبانی تاویک");
    ASSERT_TRUE(window) << error;
    ui::appModel m;
    m.mw = window.get();
    ui::setupTrayAndClose(m, nullptr);
    m.tray.reset();  // as when the shell refused the icon
    m.mw->show();
    SendMessageW(m.mw->hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(IsWindow(m.mw->hwnd()));
    EXPECT_FALSE(m.mw->visible());
}

}  // namespace
