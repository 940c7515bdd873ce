#pragma once
// The UI thread's message loop: each message goes through a keyboard step before it is
// dispatched, and waits on handles and deadlines run their callbacks from the loop, so the UI
// thread can take a child process's answer without waiting for it.
//
// Threading: UI thread only.

#include <windows.h>

#include <functional>
#include <vector>

namespace ui {

class MessageLoop {
public:
    // Sees every message before it is dispatched: true when it handled it (not to be dispatched).
    void setKeyboardStep(std::function<bool(MSG&)> step) { keyboardStep_ = std::move(step); }
    // Runs until quit(); returns the exit code.
    int run();
    // Ends the loop of this thread with this exit code.
    static void quit(int code);
    // Runs fn once from the loop when either handle is signalled (a child process has ended, its
    // output has come; `second` may be null) or the tick count `deadline` (GetTickCount64; 0 for
    // none) has passed. The handles must stay valid until then.
    void whenSignalled(HANDLE first, HANDLE second, unsigned long long deadline, std::function<void()> fn);

private:
    struct Wait {
        HANDLE handles[2];  // the second may be null
        unsigned long long deadline;
        std::function<void()> fn;
    };
    // Runs (and drops) the waits whose handle is signalled or whose deadline has passed.
    void runDueWaits();

    std::function<bool(MSG&)> keyboardStep_;
    std::vector<Wait> waits_;
};

}  // namespace ui
