// The main window's size: its minimum, fitting the content into the work area, and scrolling the
// content that the work area cannot hold.

#include <algorithm>

#include "ui/widgets/main_window.h"

namespace ui {

namespace {

HINSTANCE instance() { return GetModuleHandleW(nullptr); }

// One step of the scroll bar's arrows and, times the wheel's lines, of a wheel notch (96-DPI units).
constexpr int kScrollLine = 20;

}  // namespace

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

}  // namespace ui
