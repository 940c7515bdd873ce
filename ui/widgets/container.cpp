/*
 * Answers the messages child controls send to their parent, plus the container's own background
 * erasing and left clicks. handleChildMessage finds the Widget behind the child's handle and lets
 * it decide; an empty result means the message was not taken. In high contrast the system's window
 * colours replace the colour and brush that setBackground stores.
 */
#include "ui/widgets/container.h"

#include <commctrl.h>

#include "ui/widgets/widget.h"

namespace ui {

bool Container::setBackground(COLORREF color) {
    base::UniqueHBrush brush(CreateSolidBrush(color));
    if (!brush)
        return false;
    bgBrush_ = std::move(brush);
    bgColor_ = color;
    // Children are redrawn too, because they get this brush through WM_CTLCOLOR* and would
    // otherwise keep showing the old colour.
    if (HWND h = containerHwnd())
        RedrawWindow(h, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN);
    return true;
}

// bgColor_ is left untouched in high contrast, so it applies again once that mode ends.
COLORREF Container::drawnBackground() const { return systemColors() ? GetSysColor(COLOR_WINDOW) : bgColor_; }

std::optional<LRESULT> Container::handleChildMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_COMMAND:
        if (Widget* w = Widget::fromHwnd(reinterpret_cast<HWND>(lp)))
            if (w->onCommand(HIWORD(wp)))
                return 0;
        break;
    case WM_NOTIFY: {
        auto* hdr = reinterpret_cast<NMHDR*>(lp);
        // A result of 0 still counts as an answer; only an empty one falls through.
        if (Widget* w = Widget::fromHwnd(hdr->hwndFrom))
            if (auto r = w->onNotify(hdr))
                return *r;
        break;
    }
    case WM_DRAWITEM: {
        auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
        if (Widget* w = Widget::fromHwnd(dis->hwndItem))
            if (w->onDrawItem(*dis))
                return TRUE;
        break;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
        HDC dc = reinterpret_cast<HDC>(wp);
        Widget* w = Widget::fromHwnd(reinterpret_cast<HWND>(lp));
        const bool system = systemColors();
        SetTextColor(dc, system ? GetSysColor(COLOR_WINDOWTEXT) : w ? w->textColor() : RGB(0xFF, 0xFF, 0xFF));
        // The colour behind the text has to match the brush returned below, or the text would sit
        // in differently coloured boxes.
        SetBkColor(dc, drawnBackground());
        // Wine's SysLink deletes the brush it is given after painting, which left the card
        // without its brush (painted white). A stock object survives DeleteObject.
        if (w && w->deletesColorBrush()) {
            SetDCBrushColor(dc, drawnBackground());
            return reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH));
        }
        // The system's brushes are the system's: never freed, whoever is given them.
        if (system)
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        if (bgBrush_)
            return reinterpret_cast<LRESULT>(bgBrush_.get());
        break;
    }
    case WM_ERASEBKGND:
    case WM_PRINTCLIENT: {
        const bool system = systemColors();
        // With no brush set, the message is left unanswered outside high contrast.
        HBRUSH fill = system ? GetSysColorBrush(COLOR_WINDOW) : bgBrush_.get();
        if (!fill)
            break;
        // Both messages carry the DC in wp, so they can share this painting.
        HDC dc = reinterpret_cast<HDC>(wp);
        RECT rc;
        GetClientRect(containerHwnd(), &rc);
        FillRect(dc, &rc, fill);
        if (system && framedInSystemColors_)
            FrameRect(dc, &rc, GetSysColorBrush(COLOR_WINDOWTEXT));
        // Nonzero tells Windows the background is already erased.
        return msg == WM_ERASEBKGND ? 1 : 0;
    }
    case WM_LBUTTONDOWN:
        if (onMouseDown_) {
            onMouseDown_();
            return 0;
        }
        break;
    }
    return std::nullopt;
}

}  // namespace ui
