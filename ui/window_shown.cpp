#include "ui/window_shown.h"

#include "ui/widgets/main_window.h"

namespace ui {

std::unique_ptr<WindowShown> WindowShown::Follow(MainWindow& w) {
    std::unique_ptr<WindowShown> self(new WindowShown());
    self->shownAgain_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!self->shownAgain_)
        return nullptr;
    self->window_ = &w;
    self->shown_ = w.visible();
    WindowShown* me = self.get();
    // Caught at the window, whoever shows it: the tray's click and menu, and a second start,
    // which calls ShowWindow from its own process. WM_SHOWWINDOW comes first, before the window
    // changes; WM_WINDOWPOSCHANGED also covers a SetWindowPos with SWP_SHOWWINDOW, which sends
    // no WM_SHOWWINDOW. Minimised is not hidden: the window stays on the taskbar.
    w.setMessageHandler(WM_SHOWWINDOW, [me](WPARAM wp, LPARAM) -> std::optional<LRESULT> {
        me->set(wp != FALSE);
        return std::nullopt;
    });
    w.setMessageHandler(WM_WINDOWPOSCHANGED, [me](WPARAM, LPARAM lp) -> std::optional<LRESULT> {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lp);
        if (pos && (pos->flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)))
            me->set(me->window_->visible());
        return std::nullopt;
    });
    return self;
}

WindowShown::~WindowShown() {
    if (window_) {
        window_->setMessageHandler(WM_SHOWWINDOW, nullptr);
        window_->setMessageHandler(WM_WINDOWPOSCHANGED, nullptr);
    }
}

void WindowShown::set(bool shown) {
    if (shown_.exchange(shown) == shown)
        return;
    if (shown)
        SetEvent(shownAgain_.get());
}

bool WindowShown::shownNow() {
    // Reset before the state is read: a show after this line sets the event again.
    ResetEvent(shownAgain_.get());
    return shown_.load();
}

void WindowShown::sleep(std::chrono::milliseconds limit, HANDLE alsoEnds) const {
    const HANDLE events[] = {shownAgain_.get(), alsoEnds};
    WaitForMultipleObjects(alsoEnds ? 2 : 1, events, FALSE, static_cast<DWORD>(limit.count()));
}

}  // namespace ui
