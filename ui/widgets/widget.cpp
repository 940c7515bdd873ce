#include "ui/widgets/widget.h"

#include <algorithm>

#include "base/utf.h"
#include "ui/widgets/main_window.h"
#include "ui/widgets/text.h"

namespace ui {

using widget_text::measure;
using widget_text::windowText;

namespace {

constexpr wchar_t kWidgetProp[] = L"TavikDeskWidget";

}  // namespace

Widget* Widget::fromHwnd(HWND hwnd) { return hwnd ? static_cast<Widget*>(GetPropW(hwnd, kWidgetProp)) : nullptr; }

void Widget::attach(HWND hwnd) {
    hwnd_ = hwnd;
    SetPropW(hwnd, kWidgetProp, this);
    text_ = windowText(hwnd);
}

void Widget::setText(const std::string& utf8) {
    if (!hwnd_)
        return;
    std::wstring wide = base::Widen(utf8);
    if (wide == windowText(hwnd_))
        return;
    SetWindowTextW(hwnd_, wide.c_str());
    text_ = windowText(hwnd_);
    InvalidateRect(hwnd_, nullptr, TRUE);
    // A text that needs another height (the preparing text wraps at 36 pt) relays the window
    // out, growing it if the content no longer fits.
    RECT r;
    GetWindowRect(hwnd_, &r);
    const int width = r.right - r.left;
    if (width > 0 && window_ && heightForWidth(width, window_->dpi()) != r.bottom - r.top)
        window_->fitContent();
}

std::string Widget::text() const { return hwnd_ ? base::Narrow(windowText(hwnd_)) : std::string(); }

void Widget::setEnabled(bool enabled) {
    if (hwnd_)
        EnableWindow(hwnd_, enabled ? TRUE : FALSE);
}

bool Widget::enabled() const { return hwnd_ && IsWindowEnabled(hwnd_); }

// The text as setText left it: a layout asks for it of every widget many times over, and under
// Wine each GetWindowText is two messages (the first layout and the show's spent about 10 ms
// on them).
std::wstring Widget::measureText() const { return text_; }

// Layout asks the same questions many times over (box heights, minimum size, placing); the
// answers are kept until the text or the dpi changes.
int Widget::preferredWidth(UINT dpi) {
    std::wstring t = measureText();
    if (cache_.dpi != dpi || cache_.text != t) {
        cache_ = MeasureCache{dpi, t, -1, -1, -1};
    }
    if (cache_.width < 0)
        cache_.width = measure(window_->fontFor(font_), t, 0, measureFlags(), drawsDot()).cx + padding(dpi).cx;
    return cache_.width;
}

int Widget::heightForWidth(int width, UINT dpi) {
    std::wstring t = measureText();
    if (cache_.dpi != dpi || cache_.text != t)
        cache_ = MeasureCache{dpi, t, -1, -1, -1};
    if (cache_.forWidth != width || cache_.height < 0) {
        SIZE pad = padding(dpi);
        cache_.height = measure(window_->fontFor(font_), t, std::max(1, static_cast<int>(width - pad.cx)),
                                measureFlags(), drawsDot()).cy + pad.cy;
        cache_.forWidth = width;
    }
    return cache_.height;
}

void Widget::place(const RECT& r) {
    if (!movedTo(r))
        return;
    MoveWindow(hwnd_, r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
}

bool Widget::movedTo(const RECT& r) {
    // Unmoved, no call: under Wine each move is a round trip to the server (the window's
    // 24 controls took 16 ms when it first showed, all in place). Moved, no repaint here: the
    // relayout that places the widgets redraws the whole window once they are all in place.
    if (placed_ && EqualRect(&*placed_, &r))
        return false;
    placed_ = r;
    return true;
}

}  // namespace ui
