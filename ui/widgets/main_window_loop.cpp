// The main window's focus, keyboard navigation and message loop.

#include <algorithm>
#include <climits>

#include "ui/widgets/main_window.h"

namespace ui {

bool MainWindow::focusControl() {
    auto takesFocus = [this](HWND h) {
        // Its own style: on activation the window itself may not count as visible yet.
        return h && IsWindow(h) && IsChild(hwnd_, h) && (GetWindowLongPtrW(h, GWL_STYLE) & WS_VISIBLE) &&
               IsWindowEnabled(h);
    };
    HWND target = focusBeforeDeactivation_;
    if (!takesFocus(target))
        target = firstFocus_;
    if (!takesFocus(target))
        target = GetNextDlgTabItem(hwnd_, nullptr, FALSE);
    if (!takesFocus(target))
        return false;
    SetFocus(target);  // returns the previous focus, null or not
    return GetFocus() == target;
}

bool MainWindow::translateKeyboard(MSG& msg) {
    const HWND before = GetFocus();
    const bool handled = translateKeys(msg);
    // Tab to a control scrolled out of view brings it (and its card) into view.
    const HWND after = GetFocus();
    if (after != before)
        scrollIntoView(after);
    return handled;
}

bool MainWindow::translateKeys(MSG& msg) {
    if (msg.message == WM_KEYDOWN && scrolls() && (msg.hwnd == hwnd_ || IsChild(hwnd_, msg.hwnd))) {
        RECT rc;
        GetClientRect(hwnd_, &rc);
        switch (msg.wParam) {
        case VK_PRIOR: scrollTo(scrollPos_ - rc.bottom); return true;
        case VK_NEXT: scrollTo(scrollPos_ + rc.bottom); return true;
        case VK_HOME: scrollTo(0); return true;
        case VK_END: scrollTo(INT_MAX / 2); return true;
        }
    }
    // Enter presses the focused push button (Space does so natively); IsDialogMessageW
    // alone would look for a default button instead.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) {
        if (auto* b = dynamic_cast<Button*>(Widget::fromHwnd(GetFocus()))) {
            if (b->enabled())
                b->click();
            return true;
        }
        // The dialog manager would turn Enter into IDOK; the link wants the key itself and
        // answers it with NM_RETURN.
        if (dynamic_cast<LinkLabel*>(Widget::fromHwnd(GetFocus())))
            return false;
    }
    // Tab inside the link control visits its links; past the last one (or before the first
    // with Shift) the focus moves on. Wine's SysLink keeps wrapping round its own links, which
    // traps the keyboard, so the step out is taken here.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB) {
        if (auto* link = dynamic_cast<LinkLabel*>(Widget::fromHwnd(GetFocus()))) {
            const bool back = GetKeyState(VK_SHIFT) < 0;
            const int n = static_cast<int>(link->links().size());
            const int focused = link->focusedLink();
            if (focused >= 0 && (back ? focused > 0 : focused < n - 1))
                return false;  // the control moves to its next link
            if (HWND next = GetNextDlgTabItem(hwnd_, link->hwnd(), back ? TRUE : FALSE))
                SetFocus(next);
            return true;
        }
    }
    return IsDialogMessageW(hwnd_, &msg) != FALSE;
}

void MainWindow::whenSignalled(HANDLE first, HANDLE second, unsigned long long deadline, std::function<void()> fn) {
    waits_.push_back(Wait{{first, second}, deadline, std::move(fn)});
}

void MainWindow::runDueWaits() {
    const ULONGLONG now = GetTickCount64();
    // Taken out before they run: a callback may add a wait of its own.
    std::vector<Wait> due;
    for (auto it = waits_.begin(); it != waits_.end();) {
        auto signalled = [](HANDLE h) { return h && WaitForSingleObject(h, 0) != WAIT_TIMEOUT; };
        if ((it->deadline && now >= it->deadline) || signalled(it->handles[0]) || signalled(it->handles[1])) {
            due.push_back(std::move(*it));
            it = waits_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& w : due)
        w.fn();
}

int MainWindow::runMessageLoop() {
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
                timeout = std::min<DWORD>(timeout, w.deadline > now ? static_cast<DWORD>(w.deadline - now) : 0);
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
            if (translateKeyboard(msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

}  // namespace ui
