/*
 * Subclasses a STATIC control so that it paints its own text and keeps its screen reader name in
 * step with that text. Painting asks the parent for brush and colours, then draws the text whole
 * or, for a dotted label, splits off the leading dot and draws it as a blended circle. Measuring
 * branches on the same dotted flag, so the space reserved fits what is painted. Setting the text
 * of a live region goes through the subclass procedure, which calls back into the label to rename
 * and announce it.
 */
#include "ui/widgets/label.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>

#include "base/handles.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/dib.h"
#include "ui/widgets/text.h"

namespace ui {

using widget_text::DottedLayout;
using widget_text::layoutDotted;
using widget_text::splitDot;
using widget_text::windowText;

namespace {

// An anti-aliased filled circle in box (a square), blended over what is there.
void fillCircle(HDC dc, const RECT& box, COLORREF color) {
    // Only the width is read, so the box has to be square; an empty one draws nothing.
    const int d = box.right - box.left;
    if (d <= 0)
        return;
    void* bits = nullptr;
    base::UniqueHBitmap bmp = CreateTopDownDib(dc, d, d, &bits);
    HDC mem = bmp ? CreateCompatibleDC(dc) : nullptr;
    // Without a bitmap or a memory dc the dot is still drawn, by plain GDI with hard edges.
    if (!mem) {
        base::UniqueHBrush brush(CreateSolidBrush(color));
        HGDIOBJ oldBrush = SelectObject(dc, brush.get());
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
        // The null pen leaves the ellipse a pixel short at the right and bottom; the added 1 makes
        // up for it.
        Ellipse(dc, box.left, box.top, box.right + 1, box.bottom + 1);
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
        return;
    }
    // Coverage from 4 x 4 samples a pixel; premultiplied, as AlphaBlend takes it.
    auto* px = static_cast<uint32_t*>(bits);
    const double r = d / 2.0;
    for (int y = 0; y < d; ++y) {
        for (int x = 0; x < d; ++x) {
            int inside = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    // Samples sit at the centres of a 4 x 4 grid within the pixel, measured from
                    // the circle's centre. With d = 8 the first lies at 0.125 - 4 = -3.875 on both
                    // axes, outside the radius of 4.
                    const double dx = x + (sx + 0.5) / 4 - r, dy = y + (sy + 0.5) / 4 - r;
                    if (dx * dx + dy * dy <= r * r)
                        ++inside;
                }
            }
            // All 16 samples inside give 255, 8 give 127 and none gives 0, which leaves the
            // background untouched. Each channel is then scaled by this alpha: 200 at alpha 127
            // becomes 99.
            const uint32_t a = static_cast<uint32_t>(inside * 255 / 16);
            px[y * d + x] = (a << 24) | ((GetRValue(color) * a / 255) << 16) | ((GetGValue(color) * a / 255) << 8) |
                            (GetBValue(color) * a / 255);
        }
    }
    HGDIOBJ old = SelectObject(mem, bmp.get());
    BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    AlphaBlend(dc, box.left, box.top, d, d, mem, 0, 0, d, d, bf);
    SelectObject(mem, old);
    DeleteDC(mem);
}

// A box given as seen, in a dc's logical coordinates: a mirrored dc (the window's right-to-left
// layout) counts x from the right edge of rc.
RECT logicalBox(HDC dc, const RECT& rc, RECT seen) {
    // With rc from 0 to 100, a box seen at 80 to 90 becomes 10 to 20. The new left edge waits in a
    // local because the right edge is still computed from the old one.
    if (GetLayout(dc) & LAYOUT_RTL) {
        const int left = rc.left + rc.right - seen.right;
        seen.right = rc.left + rc.right - seen.left;
        seen.left = left;
    }
    return seen;
}

// Wine's STATIC ignores WS_EX_RTLREADING: a mixed Persian/Latin line (the footer, the
// telephone numbers) came out in left-to-right order. The label paints its own text with
// DT_RTLREADING, asking the parent for colours through WM_CTLCOLORSTATIC as STATIC does.
void paintLabel(HWND hwnd, HDC dc, bool dotted) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    HWND parent = GetParent(hwnd);
    // Sent before any drawing: the parent's answer is the background brush, and handling the
    // message may also set the dc's text colour, which the circle reads back below. The brush is
    // not deleted here.
    auto brush = reinterpret_cast<HBRUSH>(SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                                       reinterpret_cast<LPARAM>(hwnd)));
    if (brush)
        FillRect(dc, &rc, brush);
    SetBkMode(dc, TRANSPARENT);
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    std::wstring t = windowText(hwnd);
    constexpr UINT kFlags = DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_RTLREADING;
    std::wstring rest;
    int spaces = 0;
    // A dotted label whose text has no leading dot takes the plain path.
    if (dotted && splitDot(t, &rest, &spaces)) {
        const DottedLayout l = layoutDotted(dc, rest, spaces, rc, kFlags);
        RECT restBox = logicalBox(dc, rc, l.rest);
        DrawTextW(dc, rest.c_str(), static_cast<int>(rest.size()), &restBox, kFlags);
        fillCircle(dc, logicalBox(dc, rc, l.dot), GetTextColor(dc));
    } else {
        DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &rc, kFlags);
    }
    if (old)
        SelectObject(dc, old);
}

LRESULT CALLBACK labelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
    switch (msg) {
    case WM_SETTEXT: {
        auto* label = static_cast<Label*>(Widget::fromHwnd(hwnd));
        if (!label || !label->liveRegion())
            break;
        // Read before the default handling replaces the text, or there would be nothing to compare
        // with.
        const std::wstring before = windowText(hwnd);
        const LRESULT r = DefSubclassProc(hwnd, msg, wp, lp);
        // Only a change is news: a status set again as it was is not read again.
        if (r)
            label->announce(windowText(hwnd) != before);
        return r;
    }
    case WM_ERASEBKGND:
    case WM_PAINT:
    case WM_PRINTCLIENT: {
        auto* label = static_cast<Label*>(Widget::fromHwnd(hwnd));
        const bool dotted = label && label->dotted();
        // The optional result is dereferenced directly, so this case may list only messages that
        // AnswerPaint answers.
        return *AnswerPaint(hwnd, msg, wp, [hwnd, dotted](HDC dc) { paintLabel(hwnd, dc, dotted); });
    }
    case WM_NCDESTROY:
        if (auto* label = static_cast<Label*>(Widget::fromHwnd(hwnd)); label && label->liveRegion())
            accessibility::ClearAnnotations(hwnd);
        // The subclass is removed with the window's last message, which still goes on to the
        // default handling below.
        RemoveWindowSubclass(hwnd, labelProc, 1);
        break;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace

// The procedure and the id 1 together identify the subclass; the removal in labelProc must use the
// same pair.
void Label::subclass(HWND hwnd) { SetWindowSubclass(hwnd, labelProc, 1, 0); }

SIZE Label::textExtent(HFONT font, const std::wstring& text, int width) const {
    return dotted_ ? widget_text::measureDotted(font, text, width, measureFlags())
                   : Widget::textExtent(font, text, width);
}

std::wstring Label::ReadAloud(const std::wstring& text) {
    std::wstring rest;
    int spaces = 0;
    return splitDot(text, &rest, &spaces) ? rest : text;
}

// Needs an existing window. The name is set at once for the text already there, without announcing
// it.
void Label::setLiveRegion() {
    live_ = true;
    (void)accessibility::SetPoliteLiveRegion(hwnd_);
    announce(false);
}

// Reads the text back from the window, so it must run after the text is set. The name is updated
// first, so that a reader reacting to the announcement finds the new words.
void Label::announce(bool changed) {
    (void)accessibility::SetName(hwnd_, ReadAloud(windowText(hwnd_)));
    if (changed)
        accessibility::AnnounceChange(hwnd_);
}

// Before the window exists the colour is only stored.
void Label::setColor(COLORREF color) {
    color_ = color;
    if (hwnd_)
        InvalidateRect(hwnd_, nullptr, TRUE);
}

// True only when a handler ran; a click without one is reported as not handled.
bool Label::onCommand(WORD code) {
    if (code == STN_CLICKED && onMouseDown_) {
        onMouseDown_();
        return true;
    }
    return false;
}
}  // namespace ui
