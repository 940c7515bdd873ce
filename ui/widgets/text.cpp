/*
 * Measures text with DrawTextW and works out where a text with a leading dot goes. Plain text
 * takes its size straight from DT_CALCRECT, while dotted text is split first and then laid out as
 * two boxes side by side. The measuring functions share one memory DC, so each selects its font
 * and puts the old one back.
 */
#include "ui/widgets/text.h"

#include <algorithm>

namespace ui::widget_text {

// The length asked first only sizes the buffer, with one more for the terminator; the count really
// copied decides the final size.
std::wstring windowText(HWND hwnd) {
    int n = GetWindowTextLengthW(hwnd);
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    n = GetWindowTextW(hwnd, s.data(), n + 1);
    s.resize(static_cast<size_t>(std::max(n, 0)));
    return s;
}

// A dot, two spaces and "ab" give rest "ab" and spaces 2. Without a leading dot the outputs are
// left untouched.
bool splitDot(const std::wstring& t, std::wstring* rest, int* spaces) {
    if (t.empty() || t[0] != kDot)
        return false;
    size_t i = 1;
    while (i < t.size() && t[i] == L' ')
        ++i;
    *rest = t.substr(i);
    *spaces = static_cast<int>(i - 1);
    return true;
}

// With em 20, one space 5 wide and rc 200 wide, the dot is 9 and its bearings 1 each, so advance
// is 16 and the rest wraps within 184. If the rest comes out 60 wide, the extent is 76, the rest
// spans 62 to 122 and the dot 128 to 137. With a width of 0 only the extent is useful, as the
// boxes are then centred on nothing.
DottedLayout layoutDotted(HDC dc, const std::wstring& rest, int spaces, const RECT& rc, UINT flags) {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    const int em = std::max(1, static_cast<int>(tm.tmHeight - tm.tmInternalLeading));
    // As large as the black circle of common symbol fonts, about half the em.
    const int diameter = std::max(3, MulDiv(em, 9, 20));
    const int bearing = std::max(1, em / 16);
    SIZE space{};
    GetTextExtentPoint32W(dc, L" ", 1, &space);
    const int advance = bearing + diameter + bearing + spaces * space.cx;
    const int width = rc.right - rc.left;
    RECT r{0, 0, width > 0 ? std::max(1, width - advance) : 100000, 0};
    UINT f = flags | DT_CALCRECT | DT_NOPREFIX;
    if (width <= 0)
        f &= ~static_cast<UINT>(DT_WORDBREAK);
    const std::wstring t = rest.empty() ? L" " : rest;
    DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r, f);
    DottedLayout out;
    const int restWidth = r.right - r.left;
    out.extent = SIZE{restWidth + advance, std::max(static_cast<int>(r.bottom - r.top), static_cast<int>(tm.tmHeight))};
    const int x0 = rc.left + (width - out.extent.cx) / 2;
    out.rest = RECT{x0, rc.top, x0 + restWidth, rc.top + out.extent.cy};
    // On the first line, its centre about a third of the em above the baseline, as the glyph sits.
    const int left = x0 + restWidth + spaces * space.cx + bearing;
    const int top = rc.top + tm.tmAscent - MulDiv(em, 3, 10) - diameter / 2;
    out.dot = RECT{left, top, left + diameter, top + diameter};
    return out;
}

namespace {

// One memory DC for every measurement: a GetDC per call cost more than the text itself under Wine.
HDC measuringDC() {
    // Created on the first call and kept for later ones.
    static HDC dc = CreateCompatibleDC(nullptr);
    return dc;
}

SIZE measureIn(HDC dc, const std::wstring& text, int width, UINT flags) {
    RECT r{0, 0, width > 0 ? width : 100000, 0};
    // A space stands in for an empty text so that it still gets the height of a line.
    std::wstring t = text.empty() ? L" " : text;
    UINT f = flags | DT_CALCRECT | DT_NOPREFIX;
    if (width <= 0)
        f = (f & ~static_cast<UINT>(DT_WORDBREAK));
    DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r, f);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

}  // namespace

SIZE measure(HFONT font, const std::wstring& text, int width, UINT flags) {
    HDC dc = measuringDC();
    HGDIOBJ old = SelectObject(dc, font);
    const SIZE out = measureIn(dc, text, width, flags);
    // A font must not be deleted while it is selected into a DC, and this DC outlives the call.
    SelectObject(dc, old);
    return out;
}

SIZE measureDotted(HFONT font, const std::wstring& text, int width, UINT flags) {
    HDC dc = measuringDC();
    HGDIOBJ old = SelectObject(dc, font);
    std::wstring rest;
    int spaces = 0;
    // Only the extent is taken, so the rectangle can start at 0,0 and needs no height.
    const SIZE out = splitDot(text, &rest, &spaces) ? layoutDotted(dc, rest, spaces, RECT{0, 0, width, 0}, flags).extent
                                                    : measureIn(dc, text, width, flags);
    SelectObject(dc, old);
    return out;
}

}  // namespace ui::widget_text
