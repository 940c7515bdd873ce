#include "ui/widgets/message_loop.h"

#include <algorithm>

#include "base/deadline.h"

namespace ui {

void MessageLoop::quit(int code) { PostQuitMessage(code); }

void MessageLoop::whenSignalled(HANDLE first, HANDLE second, unsigned long long deadline, std::function<void()> fn) {
    waits_.push_back(Wait{{first, second}, deadline, std::move(fn)});
}

void MessageLoop::runDueWaits() {
    const ULONGLONG now = GetTickCount64();
    // Taken out before they run: a callback may add a wait of its own.
    std::vector<Wait> due;
    for (auto it = waits_.begin(); it != waits_.end();) {
        auto signalled = [](HANDLE h) { return h && WaitForSingleObject(h, 0) != WAIT_TIMEOUT; };
        if ((it->deadline && base::Deadline::atTick(it->deadline).expired(now)) || signalled(it->handles[0]) || signalled(it->handles[1])) {
            due.push_back(std::move(*it));
            it = waits_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& w : due)
        w.fn();
}

int MessageLoop::run() {
    MSG msg;
    for (;;) {
        std::vector<HANDLE> handles;
        DWORD timeout = INFINITE;
        const ULONGLONG now = GetTickCount64();
        for (const auto& w : waits_) {
            for (HANDLE h : w.handles)
                if (h)
                    handles.push_back(h);
            if (w.deadline)
                timeout = std::min(timeout, base::Deadline::atTick(w.deadline).remainingMs(now));
        }
        DWORD r = MsgWaitForMultipleObjectsEx(static_cast<DWORD>(handles.size()), handles.data(), timeout, QS_ALLINPUT,
                                              MWMO_INPUTAVAILABLE);
        // A handle, the deadline, or a failed wait: each wait is looked at again. The messages
        // are taken either way: a handle that is signalled again and again (a child's output)
        // must not keep the window from being painted.
        if (r != WAIT_OBJECT_0 + handles.size())
            runDueWaits();
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                return static_cast<int>(msg.wParam);
            if (keyboardStep_ && keyboardStep_(msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

}  // namespace ui
