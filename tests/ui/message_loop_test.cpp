#include "ui/widgets/message_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"

namespace {

// The waits run from the loop: a deadline that has passed at its next turn, a handle once it is
// signalled (here from another thread), a wait a callback adds, both in one turn; a handle that
// is never signalled never runs its callback. quit() ends the loop with its code.
TEST(MessageLoop, WaitsRunFromTheLoopUntilQuitEndsIt) {
    ui::MessageLoop loop;
    base::UniqueHandle signalled(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    base::UniqueHandle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(signalled && never);
    std::vector<std::string> ran;
    std::thread setter;
    loop.whenSignalled(never.get(), nullptr, 0, [&] { ran.push_back("never"); });
    loop.whenSignalled(signalled.get(), never.get(), 0, [&] {
        ran.push_back("handle");
        ui::MessageLoop::quit(7);
    });
    loop.whenSignalled(nullptr, nullptr, GetTickCount64(), [&] {
        ran.push_back("deadline");
        loop.whenSignalled(nullptr, nullptr, GetTickCount64(), [&] { ran.push_back("added"); });
        setter = std::thread([h = signalled.get()] { SetEvent(h); });
    });
    // The limit, should the handle's wait never run.
    loop.whenSignalled(nullptr, nullptr, GetTickCount64() + 20000, [&] {
        ran.push_back("limit");
        ui::MessageLoop::quit(-1);
    });
    const int code = loop.run();
    if (setter.joinable())
        setter.join();
    EXPECT_EQ(code, 7);
    // The handle's wait and the one added may come in one turn or two, in the order they wait.
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[0], "deadline");
    EXPECT_NE(std::find(ran.begin(), ran.end(), "handle"), ran.end());
    EXPECT_NE(std::find(ran.begin(), ran.end(), "added"), ran.end());
}

LRESULT CALLBACK countingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_APP) {
        ++*reinterpret_cast<int*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Every message goes through the keyboard step first; one it handled is not dispatched.
TEST(MessageLoop, TheKeyboardStepSeesEachMessageBeforeItIsDispatched) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &countingProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"MessageLoopTestWindow";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(hwnd, nullptr);
    int dispatched = 0;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&dispatched));

    ui::MessageLoop loop;
    std::vector<WPARAM> seen;
    loop.setKeyboardStep([&](MSG& msg) {
        if (msg.hwnd != hwnd || msg.message != WM_APP)
            return false;
        seen.push_back(msg.wParam);
        if (msg.wParam == 3)
            ui::MessageLoop::quit(0);
        return msg.wParam == 1;  // the first is the step's own
    });
    for (WPARAM n : {1, 2, 3})
        PostMessageW(hwnd, WM_APP, n, 0);
    loop.whenSignalled(nullptr, nullptr, GetTickCount64() + 20000, [] { ui::MessageLoop::quit(-1); });
    EXPECT_EQ(loop.run(), 0);
    DestroyWindow(hwnd);
    EXPECT_EQ(seen, (std::vector<WPARAM>{1, 2, 3}));
    EXPECT_EQ(dispatched, 2);
}

}  // namespace
