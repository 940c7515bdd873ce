/*
 * Checks that queued calls wait for a drain and then run in posting order, and that a refused call
 * is freed at once. Two tests drive a bare queue with a lambda as its wake-up, so its result can
 * be chosen; the last uses the process-wide target, a worker thread and a message loop.
 */
#include "ui/ui_thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(CallQueue, RunsInOrderOnDrainOnly) {
    int wakes = 0;
    ui::CallQueue q([&] { return ++wakes > 0; });
    std::vector<int> ran;
    EXPECT_TRUE(q.post([&] { ran.push_back(1); }));
    EXPECT_TRUE(q.post([&] { ran.push_back(2); }));
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(q.drain(), 2u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(q.drain(), 0u);
}

TEST(CallQueue, FailedWakeUpFreesThePayload) {
    bool wakeOk = false;
    ui::CallQueue q([&] { return wakeOk; });
    auto token = std::make_shared<int>(7);
    std::weak_ptr<int> watch = token;
    bool ran = false;
    // The move leaves the closure with the only strong reference, so `watch` expires exactly when
    // the refused call is destroyed.
    EXPECT_FALSE(q.post([token = std::move(token), &ran] { ran = true; }));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(q.pending(), 0u);
    wakeOk = true;
    EXPECT_TRUE(q.post([] {}));
    q.drain();
    EXPECT_FALSE(ran);
}

// The process facility against a real window that knows nothing of it (the target answers the
// wake-up once it is bound): posts from other threads run on this thread, in order, once the
// message loop drains; without a target nothing is kept.
TEST(RunOnUi, PostsFromThreadsRunOnTheUiThread) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"RunOnUiTestWindow";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(hwnd, nullptr);

    auto kept = std::make_shared<int>(1);
    std::weak_ptr<int> watch = kept;
    EXPECT_FALSE(ui::RunOnUi([kept = std::move(kept)] {}));
    EXPECT_TRUE(watch.expired());

    ui::SetUiTarget(hwnd);
    const DWORD uiThread = GetCurrentThreadId();
    std::vector<int> order;
    bool allOnUi = true;
    // `order` and `allOnUi` need no lock: the worker only posts, and the calls touch them in the
    // loop after the join. `i` is captured by value because it is gone by then.
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            EXPECT_TRUE(ui::RunOnUi([&, i] {
                order.push_back(i);
                allOnUi = allOnUi && GetCurrentThreadId() == uiThread;
            }));
    });
    worker.join();
    MSG msg;
    // PeekMessageW does not block on an empty queue, so the loop ends by itself.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    // Cleared before the window goes, so the process-wide target never names a destroyed window.
    ui::SetUiTarget(nullptr);
    DestroyWindow(hwnd);

    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_TRUE(allOnUi);
}

}  // namespace
