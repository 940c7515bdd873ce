#include "ui/widgets/panel.h"

#include "ui/widgets/main_window.h"

namespace ui {

bool Panel::systemColors() const { return window_ && window_->systemColors(); }

int Panel::preferredWidth(UINT dpi) { return box_.minWidth(dpi); }

int Panel::heightForWidth(int width, UINT dpi) { return box_.heightForWidth(width, dpi); }

void Panel::place(const RECT& r) {
    if (movedTo(r))
        MoveWindow(hwnd_, r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
    box_.arrange(RECT{0, 0, r.right - r.left, r.bottom - r.top}, window_->dpi());
}

LRESULT CALLBACK Panel::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (auto* self = dynamic_cast<Panel*>(Widget::fromHwnd(hwnd)))
        if (auto r = self->handleChildMessage(msg, wp, lp))
            return *r;
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace ui
