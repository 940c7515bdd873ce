// The main window's focus and keyboard navigation.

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
    // The focused widget first (Enter on a button or a link, Tab among a link's links), then the
    // dialog manager.
    if (msg.message == WM_KEYDOWN)
        if (Widget* focused = Widget::fromHwnd(GetFocus()))
            if (auto handled = focused->onFocusedKey(msg.wParam, hwnd_))
                return *handled;
    return IsDialogMessageW(hwnd_, &msg) != FALSE;
}

}  // namespace ui
