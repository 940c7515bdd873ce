#include "ui/tray.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

TEST(TrayIcon, AddsItselfAndRemovesItselfInItsDestructor) {
    HWND window = nullptr;
    {
        auto tray = ui::TrayIcon::Create();
        ASSERT_TRUE(tray);
        window = tray->window();
        tray->setTooltip(L"پشتیبانی تاویک");
        tray->setIcon(LoadIconW(nullptr, IDI_APPLICATION));
        EXPECT_TRUE(shellHasIcon(window));
        EXPECT_TRUE(tray->showInfo(L"پشتیبانی تاویک", L"در پسزمینه اجرا است"));
        ASSERT_TRUE(tray->lastBalloon());
        EXPECT_EQ(tray->lastBalloon()->flags, DWORD(NIIF_INFO));
        EXPECT_EQ(tray->lastBalloon()->text, L"در پسزمینه اجرا است");
        EXPECT_TRUE(tray->showError(std::wstring(100, L't'), std::wstring(400, L'x')));  // cut, not refused
        EXPECT_EQ(tray->lastBalloon()->flags, DWORD(NIIF_ERROR));
        EXPECT_EQ(tray->lastBalloon()->title, std::wstring(63, L't'));
        EXPECT_EQ(tray->lastBalloon()->text, std::wstring(255, L'x'));
        wchar_t cls[64] = {};
        GetClassNameW(window, cls, 64);
        EXPECT_STREQ(cls, ui::kTrayWindowClass);
    }
    EXPECT_FALSE(IsWindow(window));
}

TEST(TrayIcon, RemoveTakesTheIconAwayForGood) {
    auto tray = ui::TrayIcon::Create();
    ASSERT_TRUE(tray);
    tray->remove();
    EXPECT_FALSE(shellHasIcon(tray->window()));
    EXPECT_FALSE(tray->showInfo(L"t", L"x"));
    // A restarted shell must not bring a removed icon back.
    SendMessageW(tray->window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_FALSE(shellHasIcon(tray->window()));
}

TEST(TrayIcon, ComesBackWhenTheShellIsRestarted) {
    auto tray = ui::TrayIcon::Create();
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
    auto tray = ui::TrayIcon::Create();
    ASSERT_TRUE(tray);
    int clicks = 0, actions = 0;
    tray->setLeftClickHandler([&] { ++clicks; });
    tray->addMenuAction(L"نمایش پنجره", [&] { ++actions; });
    for (UINT mouse : {WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONDBLCLK, WM_MBUTTONDOWN})
        SendMessageW(tray->window(), ui::kMsgTrayCallback, ui::TrayIcon::kIconId, mouse);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(actions, 0);
}

// The right button opens the real popup menu: read its entries from the menu window, then
// pick the second with the keyboard, as a user could.
TEST(TrayIcon, RightButtonOpensTheMenuAndRunsThePickedAction) {
    auto tray = ui::TrayIcon::Create();
    ASSERT_TRUE(tray);
    int shown = 0, exited = 0;
    tray->addMenuAction(L"نمایش پنجره", [&] { ++shown; });
    tray->addMenuAction(L"خروج", [&] { ++exited; });

    std::atomic<bool> sawMenu{false};
    std::wstring texts[2];
    int count = -1;
    std::thread user([&] {
        for (int i = 0; i < 200; ++i) {
            HWND menuWnd = FindWindowW(L"#32768", nullptr);
            if (menuWnd && IsWindowVisible(menuWnd)) {
                HMENU menu = reinterpret_cast<HMENU>(SendMessageW(menuWnd, MN_GETHMENU, 0, 0));
                count = GetMenuItemCount(menu);
                for (int k = 0; k < 2 && k < count; ++k) {
                    wchar_t buf[64] = {};
                    GetMenuStringW(menu, k, buf, 64, MF_BYPOSITION);
                    texts[k] = buf;
                }
                sawMenu = true;
                PostMessageW(menuWnd, WM_KEYDOWN, VK_DOWN, 0);
                PostMessageW(menuWnd, WM_KEYDOWN, VK_DOWN, 0);
                PostMessageW(menuWnd, WM_KEYDOWN, VK_RETURN, 0);
                return;
            }
            Sleep(25);
        }
        // No menu: end the modal loop so the test fails instead of hanging.
        PostMessageW(tray->window(), WM_CANCELMODE, 0, 0);
    });
    SendMessageW(tray->window(), ui::kMsgTrayCallback, ui::TrayIcon::kIconId, WM_RBUTTONUP);
    user.join();
    // The picked command arrives as a posted WM_COMMAND after the menu closes.
    MSG msg;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (exited + shown == 0 && std::chrono::steady_clock::now() < until) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        Sleep(10);
    }
    ASSERT_TRUE(sawMenu);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(texts[0], L"نمایش پنجره");
    EXPECT_EQ(texts[1], L"خروج");
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(exited, 1);
}

}  // namespace
