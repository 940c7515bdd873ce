// The main window's visibility as the refresh loop's thread sees it, on a real window.

#include "ui/window_shown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/handles.h"
#include "support/ui_window.h"
#include "ui/widgets.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs fn on a thread of its own while this (the window's) thread answers its messages, as the
// window's thread does for a ShowWindow from another thread or process.
void fromAnotherThread(const std::function<void()>& fn) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        fn();
        done = true;
    });
    const auto end = Clock::now() + 10s;
    while (!done && Clock::now() < end) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    t.join();
}

std::unique_ptr<ui::MainWindow> makeWindow() {
    std::string err;
    auto w = testsupport::MakeTestWindow(&err);
    EXPECT_TRUE(w) << err;
    return w;
}

TEST(WindowShown, FollowsTheWindowWhoeverShowsOrHidesIt) {
    auto w = makeWindow();
    ASSERT_TRUE(w);
    auto shown = ui::WindowShown::Follow(*w);
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->shown());  // created hidden

    const HWND h = w->hwnd();
    struct Way {
        const char* name;
        std::function<void()> show;
    } ways[] = {
        {"the window's own show (tray click and menu)", [&] { w->show(); }},
        // What a second start does from its own process.
        {"ShowWindow from another thread",
         [&] {
             fromAnotherThread([h] {
                 ShowWindow(h, SW_RESTORE);
                 ShowWindowAsync(h, SW_SHOW);
             });
         }},
        {"SetWindowPos with SWP_SHOWWINDOW",
         [&] { SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        w->hide();
        EXPECT_FALSE(shown->shownNow());
        way.show();
        EXPECT_TRUE(IsWindowVisible(h));
        EXPECT_TRUE(shown->shown());
        // The show came after shownNow(): a sleep ends at once.
        const auto t0 = Clock::now();
        shown->sleep(60s);
        EXPECT_LT(Clock::now() - t0, 30s);
    }
    SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW);
    EXPECT_FALSE(shown->shown());
    // Minimised is not hidden: the window is still on the taskbar.
    w->show();
    ShowWindow(h, SW_MINIMIZE);
    EXPECT_TRUE(shown->shown());

    // Gone before the window: the window stops reporting to it.
    shown.reset();
    w->hide();
    w->show();
    EXPECT_TRUE(IsWindowVisible(h));
}

TEST(WindowShown, OnlyAShowAfterTheLastLookEndsASleep) {
    auto w = makeWindow();
    ASSERT_TRUE(w);
    auto shown = ui::WindowShown::Follow(*w);
    ASSERT_TRUE(shown);

    // Hidden, and nobody shows it: the whole limit.
    EXPECT_FALSE(shown->shownNow());
    auto t0 = Clock::now();
    shown->sleep(200ms);
    EXPECT_GE(Clock::now() - t0, 190ms);

    // Shown while the loop's thread sleeps: the sleep ends then, long before its limit.
    std::atomic<bool> sleeping{false};
    Clock::time_point ended;
    std::thread loop([&] {
        sleeping = true;
        shown->sleep(60s);
        ended = Clock::now();
    });
    while (!sleeping)
        Sleep(1);
    Sleep(100);
    const auto shownAt = Clock::now();
    w->show();
    loop.join();
    EXPECT_GE(ended, shownAt);
    EXPECT_LT(ended - shownAt, 30s);

    // Shown and staying shown: a show before the last look does not cut the next sleep short
    // (the loop would spin).
    EXPECT_TRUE(shown->shownNow());
    t0 = Clock::now();
    shown->sleep(200ms);
    EXPECT_GE(Clock::now() - t0, 190ms);

    // Hidden and shown again within one sleep (a close, then the tray's click): it ends.
    EXPECT_TRUE(shown->shownNow());
    w->hide();
    w->show();
    t0 = Clock::now();
    shown->sleep(60s);
    EXPECT_LT(Clock::now() - t0, 30s);
}

// The tests' clock for the refresh rounds: an event given to a sleep ends it as a show does, once
// for each time it is set, and leaves the show's own wake-up as it was.
TEST(WindowShown, AGivenEventEndsASleepOncePerSet) {
    auto w = makeWindow();
    ASSERT_TRUE(w);
    auto shown = ui::WindowShown::Follow(*w);
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->shownNow());
    base::UniqueHandle tick(CreateEventW(nullptr, FALSE, TRUE, nullptr));  // auto-reset, set
    ASSERT_TRUE(tick);
    auto t0 = Clock::now();
    shown->sleep(60s, tick.get());
    EXPECT_LT(Clock::now() - t0, 30s);
    t0 = Clock::now();
    shown->sleep(200ms, tick.get());
    EXPECT_GE(Clock::now() - t0, 190ms) << "one set ended two sleeps";

    w->show();
    t0 = Clock::now();
    shown->sleep(60s, tick.get());
    EXPECT_LT(Clock::now() - t0, 30s) << "the show no longer ends a sleep";
}

}  // namespace
