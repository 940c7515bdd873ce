#include "ui/widgets/image_view.h"

#include <algorithm>

namespace ui {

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
    base::UniqueHBrush bg(CreateSolidBrush(host_ && host_->systemColors() ? GetSysColor(COLOR_WINDOW) : bg_));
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
    if (self)
        if (auto r = AnswerPaint(hwnd, msg, wp, [self](HDC dc) { self->paint(dc); }))
            return *r;
    if (msg == WM_NCHITTEST)
        return HTTRANSPARENT;
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace ui
