#include "ui/widgets.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "base/utf.h"
#include "ui/messages.h"
#include "ui/ui_thread.h"

namespace ui {

namespace {

constexpr wchar_t kMainClass[] = L"TavikDeskMainWindow";
constexpr wchar_t kPanelClass[] = L"TavikDeskPanel";
constexpr wchar_t kImageClass[] = L"TavikDeskImageView";
constexpr wchar_t kWidgetProp[] = L"TavikDeskWidget";
// One step of the scroll bar's arrows and, times the wheel's lines, of a wheel notch (96-DPI units).
constexpr int kScrollLine = 20;

HINSTANCE instance() { return GetModuleHandleW(nullptr); }

std::wstring windowText(HWND hwnd) {
    int n = GetWindowTextLengthW(hwnd);
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    n = GetWindowTextW(hwnd, s.data(), n + 1);
    s.resize(static_cast<size_t>(std::max(n, 0)));
    return s;
}

bool registerClasses(WNDPROC mainProc, WNDPROC panelProc, WNDPROC imageProc) {
    static bool done = false;
    if (done)
        return true;
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LINK_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.hInstance = instance();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpfnWndProc = mainProc;
    wc.lpszClassName = kMainClass;
    if (!RegisterClassExW(&wc))
        return false;
    wc.lpfnWndProc = panelProc;
    wc.lpszClassName = kPanelClass;
    if (!RegisterClassExW(&wc))
        return false;
    wc.lpfnWndProc = imageProc;
    wc.lpszClassName = kImageClass;
    if (!RegisterClassExW(&wc))
        return false;
    done = true;
    return true;
}

// Vazirmatn has no glyph for U+25CF, the badge's colour signal, and what a fallback font makes of
// it differs (Wine drew nothing, Windows may draw a box). A label whose text starts with it draws
// it itself: a circle in the text colour, sized to the font, where the character stands (the
// right end of a right-to-left line). The window text keeps the character.
constexpr wchar_t kDot = 0x25CF;

// The text after a leading dot and the spaces behind it; false when it has no leading dot.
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

// Where a dotted text goes in rc, left to right as seen: the rest of the text and the dot's box.
struct DottedLayout {
    RECT rest{};
    RECT dot{};
    SIZE extent{};
};

// The font is selected into dc. rc.right - rc.left <= 0 measures one line without wrapping.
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

// An anti-aliased filled circle in box (a square), blended over what is there.
void fillCircle(HDC dc, const RECT& box, COLORREF color) {
    const int d = box.right - box.left;
    if (d <= 0)
        return;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = d;
    bi.bmiHeader.biHeight = -d;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    base::UniqueHBitmap bmp(CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    HDC mem = bmp ? CreateCompatibleDC(dc) : nullptr;
    if (!mem) {
        base::UniqueHBrush brush(CreateSolidBrush(color));
        HGDIOBJ oldBrush = SelectObject(dc, brush.get());
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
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
                    const double dx = x + (sx + 0.5) / 4 - r, dy = y + (sy + 0.5) / 4 - r;
                    if (dx * dx + dy * dy <= r * r)
                        ++inside;
                }
            }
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
    if (GetLayout(dc) & LAYOUT_RTL) {
        const int left = rc.left + rc.right - seen.right;
        seen.right = rc.left + rc.right - seen.left;
        seen.left = left;
    }
    return seen;
}

// Text size in a font, for layout; width 0 measures one line without wrapping. One memory DC
// for every measurement: a GetDC per call cost more than the text itself under Wine. `dot`: a
// leading dot is measured as a label draws it.
SIZE measure(HFONT font, const std::wstring& text, int width, UINT flags, bool dot) {
    static HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE out{};
    std::wstring rest;
    int spaces = 0;
    if (dot && splitDot(text, &rest, &spaces)) {
        out = layoutDotted(dc, rest, spaces, RECT{0, 0, width, 0}, flags).extent;
    } else {
        RECT r{0, 0, width > 0 ? width : 100000, 0};
        std::wstring t = text.empty() ? L" " : text;
        UINT f = flags | DT_CALCRECT | DT_NOPREFIX;
        if (width <= 0)
            f = (f & ~static_cast<UINT>(DT_WORDBREAK));
        DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r, f);
        out = SIZE{r.right - r.left, r.bottom - r.top};
    }
    SelectObject(dc, old);
    return out;
}

}  // namespace

// ---- Widget ----

Widget* Widget::fromHwnd(HWND hwnd) { return hwnd ? static_cast<Widget*>(GetPropW(hwnd, kWidgetProp)) : nullptr; }

void Widget::attach(HWND hwnd) {
    hwnd_ = hwnd;
    SetPropW(hwnd, kWidgetProp, this);
}

void Widget::setText(const std::string& utf8) {
    if (!hwnd_)
        return;
    std::wstring wide = base::Widen(utf8);
    if (wide == windowText(hwnd_))
        return;
    SetWindowTextW(hwnd_, wide.c_str());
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

std::wstring Widget::measureText() const { return windowText(hwnd_); }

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
    MoveWindow(hwnd_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

// ---- Label ----

namespace {

// Wine's STATIC ignores WS_EX_RTLREADING: a mixed Persian/Latin line (the footer, the
// telephone numbers) came out in left-to-right order. The label paints its own text with
// DT_RTLREADING, asking the parent for colours through WM_CTLCOLORSTATIC as STATIC does.
void paintLabel(HWND hwnd, HDC dc) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    HWND parent = GetParent(hwnd);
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
    if (splitDot(t, &rest, &spaces)) {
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
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        paintLabel(hwnd, dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        paintLabel(hwnd, reinterpret_cast<HDC>(wp));
        return 0;
    case WM_NCDESTROY:
        RemoveWindowSubclass(hwnd, labelProc, 1);
        break;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace

void Label::setColor(COLORREF color) {
    color_ = color;
    if (hwnd_)
        InvalidateRect(hwnd_, nullptr, TRUE);
}

bool Label::onCommand(WORD code) {
    if (code == STN_CLICKED && onMouseDown_) {
        onMouseDown_();
        return true;
    }
    return false;
}

// ---- Button ----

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

// ---- LinkLabel ----

namespace {

std::wstring escapeAttr(const std::wstring& s) {
    std::wstring out;
    for (wchar_t c : s) {
        if (c == L'"')
            out += L"&quot;";
        else
            out += c;
    }
    return out;
}

}  // namespace

std::wstring LinkLabel::Markup(const std::vector<LinkItem>& links, const std::string& sep) {
    std::wstring out;
    for (size_t i = 0; i < links.size(); ++i) {
        if (i > 0)
            out += base::Widen(sep);
        out += L"<a href=\"" + escapeAttr(base::Widen(links[i].href)) + L"\">" + base::Widen(links[i].text) + L"</a>";
    }
    return out;
}

std::wstring LinkLabel::measureText() const {
    std::wstring out;
    for (size_t i = 0; i < links_.size(); ++i) {
        if (i > 0)
            out += base::Widen(sep_);
        out += base::Widen(links_[i].text);
    }
    return out;
}

int LinkLabel::focusedLink() const {
    for (size_t i = 0; i < links_.size(); ++i) {
        LITEM item{};
        item.mask = LIF_ITEMINDEX | LIF_STATE;
        item.iLink = static_cast<int>(i);
        item.stateMask = LIS_FOCUSED;
        if (SendMessageW(hwnd_, LM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)) && (item.state & LIS_FOCUSED))
            return static_cast<int>(i);
    }
    return -1;
}

std::optional<LRESULT> LinkLabel::onNotify(NMHDR* hdr) {
    if (hdr->code != NM_CLICK && hdr->code != NM_RETURN)
        return std::nullopt;
    auto* link = reinterpret_cast<NMLINK*>(hdr);
    std::string href = base::Narrow(link->item.szUrl);
    if (href.empty() && link->item.iLink >= 0 && static_cast<size_t>(link->item.iLink) < links_.size())
        href = links_[static_cast<size_t>(link->item.iLink)].href;
    if (!href.empty() && onActivate_)
        onActivate_(href);
    return 0;
}

// ---- ImageView ----

void ImageView::setSource(Source source) {
    source_ = std::move(source);
    bmp_.reset();
    sourceEdge_ = 0;
    if (hwnd_)
        InvalidateRect(hwnd_, nullptr, TRUE);
}

int ImageView::preferredWidth(UINT dpi) { return ScaleForDpi(96, dpi); }

int ImageView::heightForWidth(int width, UINT) { return width; }

void ImageView::paint(HDC hdc) {
    // Unmirrored: the mirrored layout would flip the image itself; the picture is centred, so
    // its place does not change.
    SetLayout(hdc, 0);
    RECT rc;
    GetClientRect(hwnd_, &rc);
    base::UniqueHBrush bg(CreateSolidBrush(bg_));
    FillRect(hdc, &rc, bg.get());
    const int vw = rc.right - rc.left, vh = rc.bottom - rc.top;
    // Decoded for the edge the view shows, and again when that grows (a move to a higher dpi)
    // rather than stretched up. A failed decode counts too: no decode on every paint.
    const int edge = std::max(vw, vh);
    if (source_ && edge > sourceEdge_) {
        if (base::UniqueHBitmap bmp = source_(edge))
            bmp_ = std::move(bmp);
        sourceEdge_ = edge;
    }
    BITMAP bm{};
    if (!bmp_ || !GetObjectW(bmp_.get(), sizeof(bm), &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0)
        return;
    // Zoom: the largest size that fits, aspect kept, centred.
    int w = vw, h = MulDiv(bm.bmHeight, vw, bm.bmWidth);
    if (h > vh) {
        h = vh;
        w = MulDiv(bm.bmWidth, vh, bm.bmHeight);
    }
    const int x = (vw - w) / 2, y = (vh - h) / 2;
    HDC mem = CreateCompatibleDC(hdc);
    HGDIOBJ old = SelectObject(mem, bmp_.get());
    BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    if (bm.bmBitsPixel != 32 || !AlphaBlend(hdc, x, y, w, h, mem, 0, 0, bm.bmWidth, bm.bmHeight, bf)) {
        SetStretchBltMode(hdc, HALFTONE);
        StretchBlt(hdc, x, y, w, h, mem, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
    }
    SelectObject(mem, old);
    DeleteDC(mem);
}

LRESULT CALLBACK ImageView::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = static_cast<ImageView*>(Widget::fromHwnd(hwnd));
    switch (msg) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (self)
            self->paint(dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        if (self)
            self->paint(reinterpret_cast<HDC>(wp));
        return 0;
    case WM_NCHITTEST:
        return HTTRANSPARENT;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- Container ----

bool Container::setBackground(COLORREF color) {
    base::UniqueHBrush brush(CreateSolidBrush(color));
    if (!brush)
        return false;
    bgBrush_ = std::move(brush);
    bgColor_ = color;
    if (HWND h = containerHwnd())
        RedrawWindow(h, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN);
    return true;
}

std::optional<LRESULT> Container::handleChildMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_COMMAND:
        if (Widget* w = Widget::fromHwnd(reinterpret_cast<HWND>(lp)))
            if (w->onCommand(HIWORD(wp)))
                return 0;
        break;
    case WM_NOTIFY: {
        auto* hdr = reinterpret_cast<NMHDR*>(lp);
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
        SetTextColor(dc, w ? w->textColor() : RGB(0xFF, 0xFF, 0xFF));
        SetBkColor(dc, bgColor_);
        // Wine's SysLink deletes the brush it is given after painting, which left the card
        // without its brush (painted white). A stock object survives DeleteObject.
        if (dynamic_cast<LinkLabel*>(w)) {
            SetDCBrushColor(dc, bgColor_);
            return reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH));
        }
        if (bgBrush_)
            return reinterpret_cast<LRESULT>(bgBrush_.get());
        break;
    }
    case WM_ERASEBKGND:
    case WM_PRINTCLIENT:
        if (bgBrush_) {
            RECT rc;
            GetClientRect(containerHwnd(), &rc);
            FillRect(reinterpret_cast<HDC>(wp), &rc, bgBrush_.get());
            return msg == WM_ERASEBKGND ? 1 : 0;
        }
        break;
    case WM_LBUTTONDOWN:
        if (onMouseDown_) {
            onMouseDown_();
            return 0;
        }
        break;
    }
    return std::nullopt;
}

// ---- Panel ----

int Panel::preferredWidth(UINT dpi) { return box_.minWidth(dpi); }

int Panel::heightForWidth(int width, UINT dpi) { return box_.heightForWidth(width, dpi); }

void Panel::place(const RECT& r) {
    MoveWindow(hwnd_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    box_.arrange(RECT{0, 0, r.right - r.left, r.bottom - r.top}, window_->dpi());
}

LRESULT CALLBACK Panel::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (auto* self = dynamic_cast<Panel*>(Widget::fromHwnd(hwnd)))
        if (auto r = self->handleChildMessage(msg, wp, lp))
            return *r;
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- MainWindow ----

std::unique_ptr<MainWindow> MainWindow::Create(const std::string& title, const std::string& fontFamily, SIZE minSize,
                                               SIZE initialSize, std::string* error) {
    if (!registerClasses(&MainWindow::Proc, &Panel::Proc, &ImageView::Proc)) {
        if (error)
            *error = "RegisterClassExW failed";
        return nullptr;
    }
    std::unique_ptr<MainWindow> w(new MainWindow());
    w->fontFamily_ = fontFamily;
    w->minSize_ = minSize;
    HWND hwnd = CreateWindowExW(WS_EX_LAYOUTRTL | WS_EX_CONTROLPARENT | WS_EX_APPWINDOW, kMainClass,
                                base::Widen(title).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                                CW_USEDEFAULT, initialSize.cx, initialSize.cy, nullptr, nullptr, instance(), w.get());
    if (!hwnd) {
        if (error)
            *error = "CreateWindowExW failed: " + std::to_string(GetLastError());
        return nullptr;
    }
    // Sizes follow the monitor the window opened on.
    w->dpi_ = GetDpiForWindow(hwnd);
    if (w->dpi_ == 0)
        w->dpi_ = 96;
    if (w->dpi_ != 96) {
        RECT r;
        GetWindowRect(hwnd, &r);
        SetWindowPos(hwnd, nullptr, 0, 0, ScaleForDpi(initialSize.cx, w->dpi_), ScaleForDpi(initialSize.cy, w->dpi_),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return w;
}

MainWindow::~MainWindow() {
    if (hwnd_) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

template <class T>
T* MainWindow::adopt(std::unique_ptr<T> w, HWND hwnd, Container* parent, SIZE minSize, SIZE maxSize, HAlign align) {
    if (!hwnd)
        return nullptr;
    T* raw = w.get();
    raw->attach(hwnd);
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(fontFor(raw->font())), FALSE);
    parent->box().add(raw, minSize, maxSize, align);
    widgets_.push_back(std::move(w));
    return raw;
}

Label* MainWindow::addLabel(Container* parent, const std::string& text, FontStyle font, COLORREF color, bool notify) {
    std::unique_ptr<Label> l(new Label(this, font, color));
    DWORD style = WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX | (notify ? SS_NOTIFY : 0);
    HWND h = CreateWindowExW(WS_EX_RTLREADING, L"STATIC", base::Widen(text).c_str(), style, 0, 0, 0, 0,
                             parent->containerHwnd(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId_++)),
                             instance(), nullptr);
    if (h)
        SetWindowSubclass(h, labelProc, 1, 0);
    return adopt(std::move(l), h, parent, SIZE{0, 0}, SIZE{0, 0}, HAlign::Stretch);
}

Button* MainWindow::addButton(Container* parent, const std::string& text, FontStyle font, SIZE minSize, HAlign align,
                              bool ownerDrawn) {
    std::unique_ptr<Button> b(new Button(this, font, ownerDrawn));
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (ownerDrawn ? BS_OWNERDRAW : BS_PUSHBUTTON);
    HWND h = CreateWindowExW(WS_EX_RTLREADING, L"BUTTON", base::Widen(text).c_str(), style, 0, 0, 0, 0,
                             parent->containerHwnd(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId_++)),
                             instance(), nullptr);
    return adopt(std::move(b), h, parent, minSize, SIZE{0, 0}, align);
}

Panel* MainWindow::addPanel(Container* parent, Margins margins, int spacing) {
    std::unique_ptr<Panel> p(new Panel(this));
    p->box_.margins = margins;
    p->box_.spacing = spacing;
    HWND h = CreateWindowExW(WS_EX_CONTROLPARENT, kPanelClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0,
                             0, parent->containerHwnd(), nullptr, instance(), nullptr);
    return adopt(std::move(p), h, parent, SIZE{0, 0}, SIZE{0, 0}, HAlign::Stretch);
}

ImageView* MainWindow::addImageView(Container* parent, SIZE minSize, SIZE maxSize, COLORREF bg) {
    std::unique_ptr<ImageView> v(new ImageView(this, bg));
    HWND h = CreateWindowExW(0, kImageClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent->containerHwnd(),
                             nullptr, instance(), nullptr);
    return adopt(std::move(v), h, parent, minSize, maxSize, HAlign::Centre);
}

LinkLabel* MainWindow::addLink(Container* parent, std::vector<LinkItem> links, const std::string& sep,
                               FontStyle font) {
    std::wstring markup = LinkLabel::Markup(links, sep);
    std::unique_ptr<LinkLabel> l(new LinkLabel(this, font, std::move(links), sep));
    HWND h = CreateWindowExW(WS_EX_RTLREADING, WC_LINK, markup.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 0,
                             0, parent->containerHwnd(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId_++)),
                             instance(), nullptr);
    return adopt(std::move(l), h, parent, SIZE{0, 0}, SIZE{0, 0}, HAlign::Centre);
}

HFONT MainWindow::fontFor(const FontStyle& style) {
    auto key = std::make_pair(style.points, style.bold);
    auto it = fonts_.find(key);
    if (it != fonts_.end())
        return it->second.get();
    LOGFONTW lf{};
    lf.lfHeight = -MulDiv(style.points, static_cast<int>(dpi_), 72);
    lf.lfWeight = style.bold ? FW_BOLD : FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = CLEARTYPE_QUALITY;
    std::wstring face = base::Widen(fontFamily_);
    lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
    HFONT f = CreateFontIndirectW(&lf);
    if (!f)
        return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    fonts_[key].reset(f);
    return f;
}

void MainWindow::applyFonts() {
    // New fonts first, then hand them out, then free the old ones the controls no longer use.
    auto old = std::move(fonts_);
    fonts_.clear();
    for (auto& w : widgets_)
        SendMessageW(w->hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(fontFor(w->font())), FALSE);
}

void MainWindow::setIcon(HICON icon) {
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

void MainWindow::show() {
    ShowWindow(hwnd_, SW_SHOW);
    if (IsIconic(hwnd_))
        ShowWindow(hwnd_, SW_RESTORE);
    SetForegroundWindow(hwnd_);
}

void MainWindow::hide() { ShowWindow(hwnd_, SW_HIDE); }

bool MainWindow::visible() const { return IsWindowVisible(hwnd_) != FALSE; }

void MainWindow::relayout() {
    if (IsIconic(hwnd_))
        return;
    RECT rc;
    GetClientRect(hwnd_, &rc);
    const bool need = box_.heightForWidth(rc.right, dpi_) > rc.bottom;
    // A scroll bar control of our own rather than the window's WS_VSCROLL: Wine 8 neither
    // draws nor places the window's scroll bar right once a mirrored window gains or loses it.
    // It stands at the logical right, which is the left edge of the mirrored window, where a
    // right-to-left reader expects it.
    if (need && !scrollBar_)
        scrollBar_ = CreateWindowExW(0, L"SCROLLBAR", nullptr, WS_CHILD | SBS_VERT, 0, 0, 0, 0, hwnd_, nullptr,
                                     instance(), nullptr);
    scrolling_ = need && scrollBar_;
    const int bar = scrolling_ ? GetSystemMetricsForDpi(SM_CXVSCROLL, dpi_) : 0;
    const int width = rc.right - bar;
    const int content = scrolling_ ? box_.heightForWidth(width, dpi_) : rc.bottom;
    scrollPos_ = scrolling_ ? ClampScroll(scrollPos_, content, rc.bottom) : 0;
    if (scrolling_) {
        SCROLLINFO si{};
        si.cbSize = sizeof(si);
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        si.nMax = content - 1;
        si.nPage = static_cast<UINT>(rc.bottom);
        si.nPos = scrollPos_;
        SetScrollInfo(scrollBar_, SB_CTL, &si, TRUE);
        MoveWindow(scrollBar_, width, 0, bar, rc.bottom, TRUE);
    }
    if (scrollBar_)
        ShowWindow(scrollBar_, scrolling_ ? SW_SHOWNA : SW_HIDE);
    box_.arrange(RECT{0, -scrollPos_, width, std::max<int>(rc.bottom, content) - scrollPos_}, dpi_);
    RedrawWindow(hwnd_, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

SIZE MainWindow::frameSize() const {
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), dpi_);
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

SIZE MainWindow::contentSize() {
    SIZE min{ScaleForDpi(minSize_.cx, dpi_), ScaleForDpi(minSize_.cy, dpi_)};
    // Never smaller than the content at the narrowest width: a label is never cut off.
    const SIZE frame = frameSize();
    min.cx = std::max<LONG>(min.cx, box_.minWidth(dpi_) + frame.cx);
    min.cy = std::max<LONG>(min.cy, box_.heightForWidth(min.cx - frame.cx, dpi_) + frame.cy);
    return min;
}

SIZE MainWindow::minimumSize() {
    const SIZE all = contentSize();
    SIZE least = all;
    if (keepInView_) {
        const SIZE frame = frameSize();
        least.cy = std::max<LONG>(ScaleForDpi(minSize_.cy, dpi_),
                                  box_.heightThrough(keepInView_, all.cx - frame.cx, dpi_) + frame.cy);
    }
    return MinimumWindowSize(all, least, workArea());
}

RECT MainWindow::workArea() const {
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &mi))
        return mi.rcWork;
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

void MainWindow::fitContent() {
    if (IsZoomed(hwnd_) || IsIconic(hwnd_)) {
        relayout();
        return;
    }
    RECT r;
    GetWindowRect(hwnd_, &r);
    const RECT work = workArea();
    const int workW = work.right - work.left, workH = work.bottom - work.top;
    const SIZE least = minimumSize();
    const SIZE frame = frameSize();
    const int bar = GetSystemMetricsForDpi(SM_CXVSCROLL, dpi_);
    const int curW = r.right - r.left, curH = r.bottom - r.top;
    // The width without the scroll bar's share that an earlier call added.
    const int baseW = std::min(std::max<int>(curW - (barAdded_ ? bar : 0), least.cx), workW);
    const int h = heightFit_.next(curH, contentSize().cy, least.cy, workH);
    // Content taller than the window scrolls; the window widens by the scroll bar so the
    // content keeps its width (and its lines) where the work area has room for that.
    barAdded_ = box_.heightForWidth(baseW - frame.cx, dpi_) + frame.cy > h && baseW + bar <= workW;
    const int w = baseW + (barAdded_ ? bar : 0);
    const RECT want = KeepInside(RECT{r.left, r.top, r.left + w, r.top + h}, work);
    const bool resized = w != curW || h != curH;
    if (resized || want.left != r.left || want.top != r.top)
        SetWindowPos(hwnd_, nullptr, want.left, want.top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);  // WM_SIZE lays out
    if (!resized)
        relayout();
}

void MainWindow::scrollTo(int pos) {
    if (!scrolls() || pos == scrollPos_)
        return;
    scrollPos_ = pos;  // relayout clamps it
    relayout();
}

void MainWindow::scrollIntoView(HWND control) {
    if (!scrolls() || !control || control == scrollBar_ || !IsChild(hwnd_, control))
        return;
    RECT rc;
    GetClientRect(hwnd_, &rc);
    const int page = rc.bottom;
    // Rows of the content: only y is needed, which mirroring leaves alone.
    auto span = [this](HWND h) {
        RECT r;
        GetWindowRect(h, &r);
        MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&r), 2);
        return std::make_pair(static_cast<int>(r.top) + scrollPos_, static_cast<int>(r.bottom) + scrollPos_);
    };
    auto [top, bottom] = span(control);
    int pos = ScrollToShow(scrollPos_, top, bottom, page);
    // The card around a copy button or the links, so the ID or the contacts show with it.
    HWND card = control;
    while (GetParent(card) && GetParent(card) != hwnd_)
        card = GetParent(card);
    if (card != control) {
        auto [cardTop, cardBottom] = span(card);
        if (cardBottom - cardTop <= page)
            pos = ScrollToShow(pos, cardTop, cardBottom, page);
    }
    scrollTo(pos);
}

void MainWindow::onVScroll(WORD code) {
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_ALL;
    if (!scrollBar_ || !GetScrollInfo(scrollBar_, SB_CTL, &si))
        return;
    const int line = ScaleForDpi(kScrollLine, dpi_), page = static_cast<int>(si.nPage);
    int pos = scrollPos_;
    switch (code) {
    case SB_LINEUP: pos -= line; break;
    case SB_LINEDOWN: pos += line; break;
    case SB_PAGEUP: pos -= page; break;
    case SB_PAGEDOWN: pos += page; break;
    case SB_TOP: pos = 0; break;
    case SB_BOTTOM: pos = si.nMax; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: pos = si.nTrackPos; break;
    default: return;
    }
    scrollTo(pos);
}

void MainWindow::onMouseWheel(int delta) {
    wheelRest_ += delta;
    const int notches = wheelRest_ / WHEEL_DELTA;
    wheelRest_ %= WHEEL_DELTA;
    if (notches == 0 || !scrolls())
        return;
    UINT lines = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    RECT rc;
    GetClientRect(hwnd_, &rc);
    const int step = lines == WHEEL_PAGESCROLL ? rc.bottom : static_cast<int>(lines) * ScaleForDpi(kScrollLine, dpi_);
    scrollTo(scrollPos_ - notches * step);
}

void MainWindow::setMessageHandler(UINT msg, std::function<std::optional<LRESULT>(WPARAM, LPARAM)> fn) {
    handlers_[msg] = std::move(fn);
}

void MainWindow::quit(int code) { PostQuitMessage(code); }

LRESULT CALLBACK MainWindow::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        auto* self = static_cast<MainWindow*>(cs->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(hwnd, msg, wp, lp);
    return self->handle(msg, wp, lp);
}

LRESULT MainWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
    auto h = handlers_.find(msg);
    if (h != handlers_.end() && h->second)
        if (auto r = h->second(wp, lp))
            return *r;
    if (auto r = handleChildMessage(msg, wp, lp))
        return *r;
    switch (msg) {
    case kMsgRunOnUi:
        DrainUiQueue();
        return 0;
    case WM_SIZE:
        relayout();
        return 0;
    case WM_VSCROLL:
        onVScroll(LOWORD(wp));
        return 0;
    case WM_MOUSEWHEEL:
        onMouseWheel(GET_WHEEL_DELTA_WPARAM(wp));
        return 0;
    case WM_SETTINGCHANGE:
        // The taskbar moved, grew or hid: the same rules in the new work area.
        if (wp == SPI_SETWORKAREA)
            fitContent();
        break;
    case WM_DISPLAYCHANGE:
        fitContent();
        break;
    case WM_GETMINMAXINFO: {
        auto* mmi = reinterpret_cast<MINMAXINFO*>(lp);
        SIZE min = minimumSize();
        mmi->ptMinTrackSize.x = min.cx;
        mmi->ptMinTrackSize.y = min.cy;
        return 0;
    }
    case WM_DPICHANGED: {
        const UINT oldDpi = dpi_;
        dpi_ = HIWORD(wp);
        scrollPos_ = MulDiv(scrollPos_, static_cast<int>(dpi_), static_cast<int>(oldDpi ? oldDpi : 96));
        applyFonts();
        auto* r = reinterpret_cast<RECT*>(lp);
        SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        fitContent();
        return 0;
    }
    // The default handling puts the focus on the window itself, where Space and Enter do
    // nothing; and a second start activates the window from another process, so the focus is
    // set here, on activation, whoever showed the window.
    case WM_ACTIVATE:
        if (LOWORD(wp) == WA_INACTIVE) {
            // Not while the window is being hidden: it comes back with its first control.
            const HWND focus = GetFocus();
            if (IsWindowVisible(hwnd_) && focus && IsChild(hwnd_, focus))
                focusBeforeDeactivation_ = focus;
            break;
        }
        // Minimised, the window keeps the focus itself until it is restored; without a control
        // that takes the focus, so does the window.
        if (!HIWORD(wp) && focusControl())
            return 0;
        break;
    case WM_SETFOCUS:
        if (!IsIconic(hwnd_) && focusControl())
            return 0;
        break;
    case WM_SHOWWINDOW:
        // Shown again after it was hidden (lp is 0 for a ShowWindow call of its own).
        if (wp && lp == 0)
            focusBeforeDeactivation_ = nullptr;
        break;
    case WM_CLOSE:
        if (onClosing_ ? onClosing_() : true) {
            if (!onClosing_)
                hide();
            return 0;
        }
        break;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

bool MainWindow::focusControl() {
    auto takesFocus = [this](HWND h) {
        // Its own style: on activation the window itself may not count as visible yet.
        return h && IsWindow(h) && IsChild(hwnd_, h) && (GetWindowLongPtrW(h, GWL_STYLE) & WS_VISIBLE) &&
               IsWindowEnabled(h);
    };
    HWND target = focusBeforeDeactivation_;
    if (!takesFocus(target))
        target = firstFocus_;
    if (!takesFocus(target))
        target = GetNextDlgTabItem(hwnd_, nullptr, FALSE);
    if (!takesFocus(target))
        return false;
    SetFocus(target);  // returns the previous focus, null or not
    return GetFocus() == target;
}

bool MainWindow::translateKeyboard(MSG& msg) {
    const HWND before = GetFocus();
    const bool handled = translateKeys(msg);
    // Tab to a control scrolled out of view brings it (and its card) into view.
    const HWND after = GetFocus();
    if (after != before)
        scrollIntoView(after);
    return handled;
}

bool MainWindow::translateKeys(MSG& msg) {
    if (msg.message == WM_KEYDOWN && scrolls() && (msg.hwnd == hwnd_ || IsChild(hwnd_, msg.hwnd))) {
        RECT rc;
        GetClientRect(hwnd_, &rc);
        switch (msg.wParam) {
        case VK_PRIOR: scrollTo(scrollPos_ - rc.bottom); return true;
        case VK_NEXT: scrollTo(scrollPos_ + rc.bottom); return true;
        case VK_HOME: scrollTo(0); return true;
        case VK_END: scrollTo(INT_MAX / 2); return true;
        }
    }
    // Enter presses the focused push button (Space does so natively); IsDialogMessageW
    // alone would look for a default button instead.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) {
        if (auto* b = dynamic_cast<Button*>(Widget::fromHwnd(GetFocus()))) {
            if (b->enabled())
                b->click();
            return true;
        }
        // The dialog manager would turn Enter into IDOK; the link wants the key itself and
        // answers it with NM_RETURN.
        if (dynamic_cast<LinkLabel*>(Widget::fromHwnd(GetFocus())))
            return false;
    }
    // Tab inside the link control visits its links; past the last one (or before the first
    // with Shift) the focus moves on. Wine's SysLink keeps wrapping round its own links, which
    // traps the keyboard, so the step out is taken here.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB) {
        if (auto* link = dynamic_cast<LinkLabel*>(Widget::fromHwnd(GetFocus()))) {
            const bool back = GetKeyState(VK_SHIFT) < 0;
            const int n = static_cast<int>(link->links().size());
            const int focused = link->focusedLink();
            if (focused >= 0 && (back ? focused > 0 : focused < n - 1))
                return false;  // the control moves to its next link
            if (HWND next = GetNextDlgTabItem(hwnd_, link->hwnd(), back ? TRUE : FALSE))
                SetFocus(next);
            return true;
        }
    }
    return IsDialogMessageW(hwnd_, &msg) != FALSE;
}

void MainWindow::whenSignalled(HANDLE first, HANDLE second, unsigned long long deadline, std::function<void()> fn) {
    waits_.push_back(Wait{{first, second}, deadline, std::move(fn)});
}

void MainWindow::runDueWaits() {
    const ULONGLONG now = GetTickCount64();
    // Taken out before they run: a callback may add a wait of its own.
    std::vector<Wait> due;
    for (auto it = waits_.begin(); it != waits_.end();) {
        auto signalled = [](HANDLE h) { return h && WaitForSingleObject(h, 0) != WAIT_TIMEOUT; };
        if ((it->deadline && now >= it->deadline) || signalled(it->handles[0]) || signalled(it->handles[1])) {
            due.push_back(std::move(*it));
            it = waits_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& w : due)
        w.fn();
}

int MainWindow::runMessageLoop() {
    MSG msg;
    for (;;) {
        std::vector<HANDLE> handles;
        DWORD timeout = INFINITE;
        const ULONGLONG now = GetTickCount64();
        for (const auto& w : waits_) {
            for (HANDLE h : w.handles)
                if (h)
                    handles.push_back(h);
            if (w.deadline)
                timeout = std::min<DWORD>(timeout, w.deadline > now ? static_cast<DWORD>(w.deadline - now) : 0);
        }
        DWORD r = MsgWaitForMultipleObjectsEx(static_cast<DWORD>(handles.size()), handles.data(), timeout, QS_ALLINPUT,
                                              MWMO_INPUTAVAILABLE);
        // A handle, the deadline, or a failed wait: each wait is looked at again. The messages
        // are taken either way: a handle that is signalled again and again (a child's output)
        // must not keep the window from being painted.
        if (r != WAIT_OBJECT_0 + handles.size())
            runDueWaits();
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                return static_cast<int>(msg.wParam);
            if (translateKeyboard(msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

}  // namespace ui
