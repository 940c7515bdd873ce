/*
 * Turns button presses into one stored callback and paints the owner-drawn kind of button. The
 * parent container forwards WM_COMMAND and WM_DRAWITEM to onCommand and onDrawItem, while Enter
 * arrives through onFocusedKey; both kinds of press end in click(). Painting asks the host for
 * font, dpi and high-contrast state each time and reads the caption from the window itself.
 */
#include "ui/widgets/button.h"

#include "ui/widgets/text.h"

namespace ui {

using widget_text::windowText;

SIZE Button::padding(UINT dpi) const { return SIZE{ScaleForDpi(24, dpi), ScaleForDpi(10, dpi)}; }

bool Button::setBackground(COLORREF color) {
    base::UniqueHBrush brush(CreateSolidBrush(color));
    // On failure the old brush and colour both stay, so they change together or not at all.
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

std::optional<bool> Button::onFocusedKey(WPARAM vk, HWND) {
    if (vk != VK_RETURN)
        return std::nullopt;
    if (enabled())
        click();
    return true;
}

bool Button::onDrawItem(const DRAWITEMSTRUCT& dis) {
    // False leaves the message unanswered in the container's handleChildMessage.
    if (!ownerDrawn_)
        return false;
    HDC dc = dis.hDC;
    RECT r = dis.rcItem;
    const bool disabled = (dis.itemState & ODS_DISABLED) != 0;
    const bool pressed = (dis.itemState & ODS_SELECTED) != 0;
    // High contrast: the system's button colours and a frame, pressed in its highlight.
    const bool system = host_->systemColors();
    COLORREF fill, text;
    if (system) {
        // Disabled outranks pressed in both choices: a button that is both gets COLOR_BTNFACE with
        // COLOR_GRAYTEXT.
        fill = GetSysColor(pressed && !disabled ? COLOR_HIGHLIGHT : COLOR_BTNFACE);
        text = GetSysColor(disabled ? COLOR_GRAYTEXT : pressed ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT);
    } else {
        fill = bgColor_.value_or(GetSysColor(COLOR_BTNFACE));
        text = disabled ? RGB(0x50, 0x50, 0x50) : RGB(0x10, 0x12, 0x1C);
        // Each channel is averaged with 0x80: 0xFF becomes 0xBF and 0x00 becomes 0x40.
        if (disabled) {
            // Washed towards grey so a busy button reads as unavailable.
            fill = RGB((GetRValue(fill) + 0x80) / 2, (GetGValue(fill) + 0x80) / 2, (GetBValue(fill) + 0x80) / 2);
        } else if (pressed) {
            // Multiplying before dividing keeps precision, and the int arithmetic cannot overflow:
            // 0x80 becomes 0x70.
            fill = RGB(GetRValue(fill) * 7 / 8, GetGValue(fill) * 7 / 8, GetBValue(fill) * 7 / 8);
        }
    }
    base::UniqueHBrush brush(CreateSolidBrush(fill));
    FillRect(dc, &r, brush ? brush.get() : static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    if (system)
        FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNTEXT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, text);
    HGDIOBJ old = SelectObject(dc, host_->fontFor(font_));
    std::wstring t = windowText(hwnd_);
    RECT tr = r;
    // Only the caption moves, by one pixel; the fill and frame keep to r.
    if (pressed)
        OffsetRect(&tr, 0, 1);
    DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &tr,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_RTLREADING);
    // The DC belongs to the sender of the draw request, so its earlier font goes back.
    SelectObject(dc, old);
    // The focus rectangle only where the keyboard cues are shown: Windows hides them until the
    // keyboard is used when the person chose so (ODS_NOFOCUSRECT, the window's UI state).
    const bool cueHidden = (dis.itemState & ODS_NOFOCUSRECT) ||
                           (SendMessageW(hwnd_, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS);
    if ((dis.itemState & ODS_FOCUS) && !disabled && !cueHidden) {
        RECT fr = r;
        int inset = ScaleForDpi(3, host_->dpi());
        InflateRect(&fr, -inset, -inset);
        SetTextColor(dc, system ? text : RGB(0, 0, 0));
        SetBkColor(dc, fill);
        DrawFocusRect(dc, &fr);
    }
    return true;
}

}  // namespace ui
