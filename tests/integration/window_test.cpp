// The rendered support window: the real launcher under Wine and Xvfb with a prepared profile,
// found by its process id, read through its controls and a capture of the screen.

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "build_config.h"
#include "drive/window.h"
#include "platform/files.h"
#include "engine/paths.h"
#include "support/launcher_process.h"
#include "support/profile.h"
#include "support/screen_capture.h"
#include "ui/app_model.h"
#include "testing/rendezvous/listener.h"
#include "ui/texts.h"

namespace {

using namespace std::chrono_literals;
using testsupport::BinPath;
using testsupport::DemoEngineID;
using testsupport::TempDir;

std::wstring windowText(HWND h) {
    wchar_t buf[1024] = {};
    // WM_GETTEXT crosses processes; GetWindowTextW would not ask another process's window.
    SendMessageTimeoutW(h, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_NORMAL, 10000, nullptr);
    return buf;
}

std::string text(HWND h) { return base::Narrow(windowText(h)); }

// The text the system keeps for a window, read without a message to its (maybe busy) thread.
std::string storedText(HWND h) {
    wchar_t buf[1024] = {};
    InternalGetWindowText(h, buf, 1024);
    return base::Narrow(buf);
}

std::wstring className(HWND h) {
    wchar_t buf[256] = {};
    GetClassNameW(h, buf, 256);
    return buf;
}

std::vector<HWND> children(HWND parent) { return drive::ChildrenOf(parent); }

using testsupport::WaitFor;

using Launcher = testsupport::LauncherProcess;

using Capture = testsupport::ScreenCapture;

// The direct children and each panel's children, in creation (tab) order.
struct Tree {
    std::vector<HWND> top;
    HWND logo = nullptr, header = nullptr, badge = nullptr, idCard = nullptr, passCard = nullptr, install = nullptr,
         infoCard = nullptr, footer = nullptr;
    std::vector<HWND> id, pass, info;
};

Tree readTree(HWND mw) {
    Tree t;
    t.top = children(mw);
    if (t.top.size() != 8)
        return t;
    t.logo = t.top[0];
    t.header = t.top[1];
    t.badge = t.top[2];
    t.idCard = t.top[3];
    t.passCard = t.top[4];
    t.install = t.top[5];
    t.infoCard = t.top[6];
    t.footer = t.top[7];
    t.id = children(t.idCard);
    t.pass = children(t.passCard);
    t.info = children(t.infoCard);
    return t;
}

// A card's own rows above its first child: where it draws its name.
RECT nameRow(HWND card, HWND firstChild) {
    RECT c, f;
    GetWindowRect(card, &c);
    GetWindowRect(firstChild, &f);
    return RECT{c.left, c.top, c.right, f.top};
}

// A clean profile whose engine never tells its ID: the tree, its texts, style, size limits
// and colours, then the first rounds without an ID and without a rendezvous server.
TEST(SupportWindow, FirstStartWithoutAnID) {
    TempDir profile;
    Launcher app(profile, {{"TAVIK_DEMO_GETID", "fail"}});
    ASSERT_TRUE(app.started());
    // The texts the window opens with. The first round replaces both as soon as the probe has
    // answered (at once here), so they are read while the window is still hidden: the round's
    // result is applied only once the UI thread runs its message loop, after the window is shown.
    // The window stays hidden for some tens of milliseconds after its controls exist (the tray
    // icon, the tasks' start), so the texts are polled without a pause.
    std::string firstID, firstBadge;
    bool readHidden = false;
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
        HWND hidden = testsupport::TopLevelWindowOf(app.pid(), L"TavikDeskMainWindow");
        Tree early = hidden ? readTree(hidden) : Tree{};
        if (early.top.size() == 8 && early.id.size() == 2) {
            firstID = storedText(early.id[0]);
            firstBadge = storedText(early.badge);
            readHidden = !IsWindowVisible(hidden);
            break;
        }
        if (WaitForSingleObject(app.process(), 0) == WAIT_OBJECT_0)
            break;
        std::this_thread::yield();  // the window is still being built, or not yet made
    }
    ASSERT_TRUE(readHidden) << "the window was shown before its opening texts could be read";
    EXPECT_EQ(firstID, ui::texts::kIDPlaceholder);
    EXPECT_EQ(firstBadge, ui::texts::kBadgeConnecting);
    HWND mw = app.findWindow();
    ASSERT_NE(mw, nullptr) << "no window";
    Tree t = readTree(mw);
    ASSERT_EQ(t.top.size(), 8u);

    EXPECT_EQ(text(mw), ui::texts::kWindowTitle);
    EXPECT_TRUE(GetWindowLongW(mw, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    // The title and the guide share one window, a line each; the cards' names are their
    // captions, drawn by the cards.
    EXPECT_EQ(text(t.header), std::string(ui::texts::kWindowTitle) + "\n" + ui::texts::kGuideText);
    ASSERT_EQ(t.id.size(), 2u);
    EXPECT_EQ(text(t.idCard), ui::texts::kIDCaption);
    EXPECT_EQ(text(t.id[1]), ui::texts::kCopyIDCaption);
    ASSERT_EQ(t.pass.size(), 3u);
    EXPECT_EQ(text(t.passCard), ui::texts::kPasswordCaption);
    const std::string password = text(t.pass[0]);
    EXPECT_EQ(password.size(), 8u) << password;
    EXPECT_EQ(text(t.pass[1]), ui::texts::kCopyPasswordCaption);
    EXPECT_EQ(text(t.pass[2]), ui::texts::kNewPasswordCaption);
    // In the copy button's row, to its left (the window reads right to left), and in the tab
    // order after it.
    {
        RECT copy, renew;
        GetWindowRect(t.pass[1], &copy);
        GetWindowRect(t.pass[2], &renew);
        EXPECT_EQ(renew.top, copy.top);
        EXPECT_EQ(renew.bottom, copy.bottom);
        EXPECT_LE(renew.right, copy.left);
        EXPECT_TRUE(GetWindowLongW(t.pass[2], GWL_STYLE) & WS_TABSTOP);
    }
    EXPECT_EQ(text(t.install), "نصب برای دسترسی کامل");
    ASSERT_EQ(t.info.size(), 2u);
    EXPECT_EQ(text(t.infoCard), ui::texts::kInfoCardName);
    EXPECT_EQ(text(t.info[0]), std::string(ui::texts::kHoursHeading) + "\n" + build_config::kSupportHours + "\n" +
                                   ui::texts::kPhonesHeading + "\n" + build_config::kSupportPhones + "\n" +
                                   ui::texts::kSocialHeading);
    EXPECT_EQ(className(t.info[1]), L"SysLink");
    const std::string markup = text(t.info[1]);
    for (const char* piece : {ui::texts::kLinkWebsite, ui::texts::kLinkTelegram, ui::texts::kLinkWhatsApp,
                              ui::texts::kLinkInstagram, build_config::kSupportWebsiteURL})
        EXPECT_NE(markup.find(piece), std::string::npos) << piece;
    EXPECT_EQ(text(t.footer).find("قدرت" "\u200C" "گرفته از RustDesk روی سرورهای اختصاصی تاویک  ·  RustDesk "), 0u)
        << text(t.footer);
    EXPECT_NE(text(t.footer).find(std::string("  ·  TavikDesk ") + build_config::kLauncherVersion), std::string::npos);
    for (HWND label : {t.header, t.badge, t.id[0], t.pass[0], t.info[0], t.footer})
        EXPECT_EQ(className(label), L"Static");
    for (HWND button : {t.id[1], t.pass[1], t.pass[2], t.install})
        EXPECT_EQ(className(button), L"Button");

    // The first round without an ID and without a rendezvous server.
    EXPECT_TRUE(WaitFor([&] { return text(t.id[0]) == ui::texts::kPreparingText; }, 20s)) << text(t.id[0]);
    EXPECT_TRUE(WaitFor([&] { return text(t.badge) == ui::texts::kBadgeOffline; }, 20s)) << text(t.badge);

    // Colours of the rendered window once the round has settled (the preparing text grows the
    // window): ID muted (no ID known), badge red, cards, button yellow.
    {
        // The whole window on the screen, for the capture.
        // Asynchronous: a synchronous call into the launcher's busy UI thread would block the test.
        SetWindowPos(mw, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_ASYNCWINDOWPOS);
        RedrawWindow(mw, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        // Moved and painted: every part the checks below read is on the screen (a part still
        // missing after the limit fails its own check).
        Capture cap = testsupport::CaptureWhen(mw, [&](const Capture& c) {
            return c.inside(t.infoCard) == ui::cardColor && c.inside(t.idCard) == ui::cardColor &&
                   c.inside(t.passCard) == ui::cardColor && c.inside(t.install, 2, 2) == ui::installYellow &&
                   c.count(t.badge, ui::offlineRed) > 20 && c.count(t.info[0], ui::headingPurple) > 20 &&
                   c.count(t.header, ui::titleColor) > 20 && c.count(nameRow(t.passCard, t.pass[0]), ui::mutedColor) > 20 &&
                   c.count(t.id[0], ui::mutedColor) > 20;
        });
        RECT idRect;
        GetWindowRect(t.idCard, &idRect);
        // The gap between the two cards is window background.
        EXPECT_EQ(cap.at((idRect.left + idRect.right) / 2, idRect.bottom + 3), ui::bgColor);
        EXPECT_EQ(cap.inside(t.idCard), ui::cardColor);
        EXPECT_EQ(cap.inside(t.passCard), ui::cardColor);
        RECT wr, ir;
        GetWindowRect(mw, &wr);
        GetWindowRect(t.infoCard, &ir);
        EXPECT_EQ(cap.inside(t.infoCard), ui::cardColor) << "window " << wr.left << "," << wr.top << "," << wr.right
                                                         << "," << wr.bottom << " card " << ir.left << "," << ir.top
                                                         << "," << ir.right << "," << ir.bottom;
        EXPECT_EQ(cap.inside(t.install, 2, 2), ui::installYellow);
        EXPECT_GT(cap.count(t.badge, ui::offlineRed), 20);
        EXPECT_EQ(cap.count(t.badge, ui::onlineGreen), 0);
        EXPECT_GT(cap.count(t.info[0], ui::headingPurple), 20);
        EXPECT_GT(cap.count(t.info[0], ui::titleColor), 20);
        EXPECT_GT(cap.count(t.header, ui::titleColor), 20);
        EXPECT_GT(cap.count(t.header, ui::mutedColor), 20);
        // The cards draw their names above their first control, muted.
        EXPECT_GT(cap.count(nameRow(t.idCard, t.id[0]), ui::mutedColor), 20);
        EXPECT_GT(cap.count(nameRow(t.passCard, t.pass[0]), ui::mutedColor), 20);
        // The preparing text is muted, never green.
        EXPECT_GT(cap.count(t.id[0], ui::mutedColor), 20);
        EXPECT_EQ(cap.count(t.id[0], ui::idGreen), 0);
    }


    // Never below 420 by 580 at 96 DPI, however small it is asked to be.
    SetWindowPos(mw, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT r;
    GetWindowRect(mw, &r);
    EXPECT_GE(r.right - r.left, 420);
    EXPECT_GE(r.bottom - r.top, 580);
    // The password stays as it was shown.
    EXPECT_EQ(text(t.pass[0]), password);
}

// With the demo engine the grouped ID turns green; the badge follows a rendezvous listener
// that comes and goes.
TEST(SupportWindow, ShowsTheIDAndFollowsTheServer) {
    const std::string id = DemoEngineID();
    ASSERT_EQ(id.size(), 9u) << id;
    TempDir profile;
    rendezvous::Listener listener;
    Launcher app(profile);
    ASSERT_TRUE(app.started());
    HWND mw = app.findWindow();
    ASSERT_NE(mw, nullptr);
    Tree t = readTree(mw);
    ASSERT_EQ(t.id.size(), 2u);
    SetWindowPos(mw, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_ASYNCWINDOWPOS);
    EXPECT_TRUE(WaitFor([&] { return text(t.id[0]) == drive::GroupedID(id); }, 60s)) << text(t.id[0]);
    EXPECT_TRUE(WaitFor([&] { return text(t.badge) == ui::texts::kBadgeOffline; }, 20s)) << text(t.badge);
    {
        Capture cap = testsupport::CaptureWhen(mw, [&](const Capture& c) { return c.count(t.id[0], ui::idGreen, 8) > 50; });
        EXPECT_GT(cap.count(t.id[0], ui::idGreen, 8), 50);
        EXPECT_EQ(cap.count(t.id[0], ui::mutedColor, 8), 0);
    }

    ASSERT_TRUE(listener.start()) << "port 21116 is taken";
    // A round is 3 s once the ID is known, plus the probe.
    EXPECT_TRUE(WaitFor([&] { return text(t.badge) == ui::texts::kBadgeOnline; }, 8s)) << text(t.badge);
    {
        Capture cap =
            testsupport::CaptureWhen(mw, [&](const Capture& c) { return c.count(t.badge, ui::onlineGreen, 8) > 20; });
        EXPECT_GT(cap.count(t.badge, ui::onlineGreen, 8), 20);
        EXPECT_EQ(cap.count(t.badge, ui::offlineRed, 8), 0);
    }
    listener.stop();
    EXPECT_TRUE(WaitFor([&] { return text(t.badge) == ui::texts::kBadgeOffline; }, 8s)) << text(t.badge);
}

bool processAlive(DWORD pid) {
    base::UniqueHandle p(OpenProcess(SYNCHRONIZE, FALSE, pid));
    return p && WaitForSingleObject(p.get(), 0) == WAIT_TIMEOUT;
}

// Hidden in the tray the launcher sends nothing to the rendezvous server, while its rounds go
// on (a server killed meanwhile is started again). Each way of showing it again (the tray's
// click and menu, a second start, ShowWindow from another program) probes at once: a server
// that went away or came back while the window was hidden shows in the badge within a second,
// not a round (3 s) later. The test moves the rounds on instead of waiting their periods.
TEST(SupportWindow, HiddenSendsNothingAndShownAgainProbesAtOnce) {
    TempDir profile;
    rendezvous::Listener listener;
    ASSERT_TRUE(listener.start()) << "port 21116 is taken";
    testsupport::RefreshRounds rounds;
    Launcher app(profile, {rounds.env()});
    ASSERT_TRUE(app.started());
    HWND mw = app.findWindow();
    ASSERT_NE(mw, nullptr);
    Tree t = readTree(mw);
    ASSERT_NE(t.badge, nullptr);
    ASSERT_TRUE(WaitFor([&] { return text(t.badge) == ui::texts::kBadgeOnline; }, 20s)) << text(t.badge);
    EXPECT_GT(listener.connections(), 0);
    DWORD server = 0;
    ASSERT_TRUE(WaitFor([&] { return (server = app.serverPid()) != 0 && processAlive(server); }, 60s));

    SendMessageTimeoutW(mw, WM_CLOSE, 0, 0, SMTO_NORMAL, 10000, nullptr);
    ASSERT_FALSE(IsWindowVisible(mw));
    // A round that looked just before the close may still be connecting.
    ASSERT_TRUE(rounds.passRoundBegunNow());
    const int atHide = listener.connections();
    {
        base::UniqueHandle p(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, server));
        ASSERT_TRUE(p);
        TerminateProcess(p.get(), 9);
        WaitForSingleObject(p.get(), 5000);
    }
    EXPECT_TRUE(WaitFor(
        [&] {
            rounds.tick();
            const DWORD now = app.serverPid();
            return now != 0 && now != server && processAlive(now);
        },
        45s))
        << "the server was not started again while hidden";
    // As many rounds as a minute holds at 3 s each.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(rounds.tick()) << "round " << i;
    EXPECT_EQ(listener.connections(), atHide) << "connections in 20 rounds while hidden";
    EXPECT_EQ(text(t.badge), ui::texts::kBadgeOnline) << "the badge changed while hidden";

    std::optional<Launcher> again;
    struct Way {
        const char* name;
        std::function<void()> show;
    } ways[] = {
        {"tray click", [&] { PostMessageW(mw, ui::kMsgTrayCallback, 0, WM_LBUTTONDOWN); }},
        {"tray menu", [&] { PostMessageW(mw, WM_COMMAND, ui::kTrayFirstMenuId, 0); }},
        // Timed from the moment the window shows, not from the second launcher's end.
        {"second start",
         [&] {
             again.emplace(profile);
             ASSERT_TRUE(again->started());
             again->leaveServer();
         }},
        {"ShowWindow from another program", [&] { ShowWindow(mw, SW_SHOW); }},
    };
    bool up = true;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        SendMessageTimeoutW(mw, WM_CLOSE, 0, 0, SMTO_NORMAL, 10000, nullptr);
        ASSERT_FALSE(IsWindowVisible(mw));
        // Past any probe a round began before the close; then the server goes (or comes back).
        ASSERT_TRUE(rounds.passRoundBegunNow());
        const std::string before = text(t.badge);
        EXPECT_EQ(before, up ? ui::texts::kBadgeOnline : ui::texts::kBadgeOffline);
        up = !up;
        if (up)
            ASSERT_TRUE(listener.start());
        else
            listener.stop();
        // A whole round while hidden after the change: one that would have probed.
        ASSERT_TRUE(rounds.passRoundBegunNow());
        EXPECT_EQ(text(t.badge), before) << "the badge changed while hidden";

        way.show();
        ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(mw) != FALSE; }, 60s));
        const auto shownAt = std::chrono::steady_clock::now();
        const std::string expected = up ? ui::texts::kBadgeOnline : ui::texts::kBadgeOffline;
        const bool followed = WaitFor([&] { return text(t.badge) == expected; }, 1s);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - shownAt);
        EXPECT_TRUE(followed) << text(t.badge);
        printf("%s: the badge followed the server %lld ms after the window showed\n", way.name,
               static_cast<long long>(took.count()));
        if (again) {
            EXPECT_EQ(again->waitExit(60s), 0u);
            again.reset();
        }
    }
}

// support.pwd cannot be written (a folder stands in its place): last-error.txt, exit code 1,
// and no window ever shown.
TEST(SupportWindow, PasswordThatCannotBeStoredEndsWithoutAWindow) {
    TempDir profile;
    const std::string root = profile.path() + "\\Local\\TavikDesk";
    ASSERT_FALSE(platform::MkdirAll(root + "\\support.pwd\\blocked").failed());
    Launcher app(profile);
    ASSERT_TRUE(app.started());
    HWND mw = app.findWindow(60s);
    EXPECT_EQ(mw, nullptr);
    ASSERT_EQ(WaitForSingleObject(app.process(), 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(app.process(), &code);
    EXPECT_EQ(code, 1u);
    auto record = platform::ReadWholeFile(root + "\\last-error.txt");
    ASSERT_TRUE(record.ok());
    EXPECT_FALSE(record.value.empty());
}

}  // namespace
