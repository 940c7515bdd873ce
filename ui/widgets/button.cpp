#include "ui/widgets/button.h"

#include "ui/widgets/main_window.h"
#include "ui/widgets/text.h"

namespace ui {

using widget_text::windowText;

SIZE Button::padding(UINT dpi) const { return SIZE{ScaleForDpi(24, dpi), ScaleForDpi(10, dpi)}; }

bool Button::setBackground(COLORREF color) {
    base::UniqueHBrush brush(CreateSolidBrush(color));
    if (!brush)
        return false;
    bgBrush_ = std::move(brush);
    bgColor_ = color;
    if (hwnd_)
        InvalidateRect(hwnd_, nullptr, TRUE);
    return true;
}

void Button::click() {
    if (onClick_)
        onClick_();
}

bool Button::onCommand(WORD code) {
    if (code == BN_CLICKED) {
        click();
        return true;
    }
    return false;
}

bool Button::onDrawItem(const DRAWITEMSTRUCT& dis) {
    if (!ownerDrawn_)
        return false;
    HDC dc = dis.hDC;
    RECT r = dis.rcItem;
    const bool disabled = (dis.itemState & ODS_DISABLED) != 0;
    const bool pressed = (dis.itemState & ODS_SELECTED) != 0;
    COLORREF fill = bgColor_.value_or(GetSysColor(COLOR_BTNFACE));
    if (disabled) {
        // Washed towards grey so a busy button reads as unavailable.
        fill = RGB((GetRValue(fill) + 0x80) / 2, (GetGValue(fill) + 0x80) / 2, (GetBValue(fill) + 0x80) / 2);
    } else if (pressed) {
        fill = RGB(GetRValue(fill) * 7 / 8, GetGValue(fill) * 7 / 8, GetBValue(fill) * 7 / 8);
    }
    base::UniqueHBrush brush(CreateSolidBrush(fill));
    FillRect(dc, &r, brush ? brush.get() : static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, disabled ? RGB(0x50, 0x50, 0x50) : RGB(0x10, 0x12, 0x1C));
    HGDIOBJ old = SelectObject(dc, window_->fontFor(font_));
    std::wstring t = windowText(hwnd_);
    RECT tr = r;
    if (pressed)
        OffsetRect(&tr, 0, 1);
    DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &tr,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_RTLREADING);
    SelectObject(dc, old);
    if ((dis.itemState & ODS_FOCUS) && !disabled) {
        RECT fr = r;
        int inset = ScaleForDpi(3, window_->dpi());
        InflateRect(&fr, -inset, -inset);
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkColor(dc, fill);
        DrawFocusRect(dc, &fr);
    }
    return true;
}

}  // namespace ui
