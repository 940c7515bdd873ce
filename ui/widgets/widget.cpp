#include "ui/widgets/widget.h"

#include <algorithm>
#include <utility>

#include "base/utf.h"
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
    const UINT dpi = host_ ? host_->dpi() : 96;
    const int widthBefore = host_ ? preferredWidth(dpi) : 0;
    SetWindowTextW(hwnd_, wide.c_str());
    text_ = windowText(hwnd_);
    InvalidateRect(hwnd_, nullptr, TRUE);
    // A text that needs another height (the preparing text wraps at 36 pt) fits the window to
    // the content again, growing it if the content no longer fits. One that needs only another
    // width (a caption longer than its centred button) is laid out again where the window stands.
    RECT r;
    GetWindowRect(hwnd_, &r);
    const int width = r.right - r.left;
    if (width <= 0 || !host_)
        return;
    if (heightForWidth(width, dpi) != r.bottom - r.top)
        host_->fitContent();
    else if (preferredWidth(dpi) != widthBefore)
        host_->relayout();
}

std::string Widget::text() const { return hwnd_ ? base::Narrow(windowText(hwnd_)) : std::string(); }

void Widget::setEnabled(bool enabled) {
    if (!hwnd_ || enabled == (IsWindowEnabled(hwnd_) != FALSE))
        return;
    if (enabled) {
        EnableWindow(hwnd_, TRUE);
        // Back where the focus was, unless the person (or a click) has moved it since.
        const HWND handed = std::exchange(focusHandedTo_, nullptr);
        if (handed && GetFocus() == handed)
            SetFocus(hwnd_);
        return;
    }
    const HWND focus = GetFocus();
    if (!focus || (focus != hwnd_ && !IsChild(hwnd_, focus))) {
        EnableWindow(hwnd_, FALSE);
        return;
    }
    // Disabling the focused window leaves the thread with no focus at all: Tab, Space and Enter
    // then do nothing until a mouse click, and a screen reader has nothing to read. The focus
    // goes on first, as Tab would move it.
    const HWND top = GetAncestor(hwnd_, GA_ROOT);
    const HWND next = top ? GetNextDlgTabItem(top, hwnd_, FALSE) : nullptr;
    if (next && next != hwnd_ && !IsChild(hwnd_, next)) {
        SetFocus(next);
        EnableWindow(hwnd_, FALSE);
    } else {
        // No other tab stop: the window itself keeps the keyboard.
        EnableWindow(hwnd_, FALSE);
        if (top && top != hwnd_)
            SetFocus(top);
    }
    focusHandedTo_ = GetFocus();
}

bool Widget::enabled() const { return hwnd_ && IsWindowEnabled(hwnd_); }

// The text as setText left it: a layout asks for it of every widget many times over, and under
// Wine each GetWindowText is two messages (the first layout and the show's spent about 10 ms
// on them).
std::wstring Widget::measureText() const { return text_; }

SIZE Widget::textExtent(HFONT font, const std::wstring& text, int width) const {
    return measure(font, text, width, measureFlags());
}

// Layout asks the same questions many times over (box heights, minimum size, placing); the
// answers are kept until the text or the dpi changes.
int Widget::preferredWidth(UINT dpi) {
    std::wstring t = measureText();
    if (cache_.dpi != dpi || cache_.text != t) {
        cache_ = MeasureCache{dpi, t, -1, -1, -1};
    }
    if (cache_.width < 0)
        cache_.width = textExtent(host_->fontFor(font_), t, 0).cx + padding(dpi).cx;
    return cache_.width;
}

int Widget::heightForWidth(int width, UINT dpi) {
    std::wstring t = measureText();
    if (cache_.dpi != dpi || cache_.text != t)
        cache_ = MeasureCache{dpi, t, -1, -1, -1};
    if (cache_.forWidth != width || cache_.height < 0) {
        SIZE pad = padding(dpi);
        cache_.height = textExtent(host_->fontFor(font_), t, std::max(1, static_cast<int>(width - pad.cx))).cy + pad.cy;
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
