/*
 * Runs a card window that draws its own caption as the first row of its box. Layout questions go
 * to box_, which measures the caption through NameRow as one more layout item. place then sizes
 * the window and arranges the box, and the row keeps the rectangle it is given. Painting draws the
 * caption into that rectangle, so a layout has to come first.
 */
#include "ui/widgets/panel.h"

#include <algorithm>

#include "base/utf.h"
#include "ui/widgets/text.h"

namespace ui {

namespace {

// Measuring and drawing share these flags; if they differed, the text could wrap to more lines
// than the row has height for.
constexpr UINT kNameFlags = DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_RTLREADING;

}  // namespace

// The shown name's place in the card's box.
class Panel::NameRow : public LayoutItem {
public:
    NameRow(WidgetHost* host, std::wstring text, FontStyle font, COLORREF color)
        : host_(host), text_(std::move(text)), font_(font), color_(color) {}
    // A layout asks many times over: the answers are kept for the dpi (and width) asked last.
    int preferredWidth(UINT dpi) override {
        forDpi(dpi);
        if (width_ < 0)
            width_ = widget_text::measure(host_->fontFor(font_), text_, 0, kNameFlags).cx;
        return width_;
    }
    int heightForWidth(int width, UINT dpi) override {
        forDpi(dpi);
        // The height depends on the width as well: 200 asked twice measures once, 180 after it
        // measures again. The width is kept at 1 or more because measure takes 0 as a request for
        // one unwrapped line.
        if (height_ < 0 || forWidth_ != width) {
            height_ = widget_text::measure(host_->fontFor(font_), text_, std::max(1, width), kNameFlags).cy;
            forWidth_ = width;
        }
        return height_;
    }
    // The card redraws itself after a layout; the row only keeps its place.
    void place(const RECT& r) override { placed_ = r; }
    void paint(HDC dc, bool system) const {
        HGDIOBJ old = SelectObject(dc, host_->fontFor(font_));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, system ? GetSysColor(COLOR_WINDOWTEXT) : color_);
        RECT box = placed_;
        DrawTextW(dc, text_.c_str(), static_cast<int>(text_.size()), &box, kNameFlags);
        SelectObject(dc, old);
    }
private:
    // Must run before a kept answer is used. -1 marks an answer as not measured yet.
    void forDpi(UINT dpi) {
        if (dpi == dpi_)
            return;
        dpi_ = dpi;
        width_ = height_ = forWidth_ = -1;
    }

    WidgetHost* host_;
    std::wstring text_;
    FontStyle font_;
    COLORREF color_;
    RECT placed_{};
    UINT dpi_ = 0;
    int width_ = -1, height_ = -1, forWidth_ = -1;
};

Panel::Panel(WidgetHost* host) : Widget(host, FontStyle{}) { framedInSystemColors_ = true; }

// Defined here because unique_ptr needs the complete NameRow to delete it, and the header only
// declares that class.
Panel::~Panel() = default;

bool Panel::systemColors() const { return host_ && host_->systemColors(); }

int Panel::preferredWidth(UINT dpi) { return box_.minWidth(dpi); }

int Panel::heightForWidth(int width, UINT dpi) { return box_.heightForWidth(width, dpi); }

void Panel::place(const RECT& r) {
    if (movedTo(r))
        MoveWindow(hwnd_, r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
    // Arranged even when the card has not moved, since its contents may have changed. The box
    // works in the card's own coordinates: a card at 20,30 to 220,130 arranges 0,0 to 200,100.
    box_.arrange(RECT{0, 0, r.right - r.left, r.bottom - r.top}, host_->dpi());
}

void Panel::setName(const std::string& name, bool shown, FontStyle font, COLORREF color) {
    const std::wstring wide = base::Widen(name);
    SetWindowTextW(hwnd_, wide.c_str());
    // The window text is set in either case, but the row is made at most once. nameRow_ owns it
    // and box_ gets a bare pointer.
    if (!shown || nameRow_)
        return;
    nameRow_ = std::make_unique<NameRow>(host_, wide, font, color);
    box_.add(nameRow_.get(), SIZE{0, 0}, SIZE{0, 0}, HAlign::Stretch);
}

void Panel::paintName(HDC dc) {
    if (nameRow_)
        nameRow_->paint(dc, systemColors());
}

LRESULT CALLBACK Panel::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // The class's windows are panels only (MainWindow::addPanel).
    auto* self = static_cast<Panel*>(Widget::fromHwnd(hwnd));
    // BeginPaint may send WM_ERASEBKGND back through this procedure, so the background is there
    // before the name is drawn.
    if (self && msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        self->paintName(dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    if (self)
        if (auto r = self->handleChildMessage(msg, wp, lp)) {
            // Drawn after handleChildMessage has answered, so that what it paints cannot cover the
            // name. wp carries the DC to print into.
            if (msg == WM_PRINTCLIENT)
                self->paintName(reinterpret_cast<HDC>(wp));
            return *r;
        }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace ui
