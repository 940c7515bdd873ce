/*
 * Copies a rectangle of the screen into memory once and answers colour questions from that copy.
 * Lookups turn screen coordinates into the capture's own and end in pixel(), which does the range
 * check. A child window's rectangle is read at the time of the question, not of the capture, so
 * the window must not have moved in between.
 */
#include "support/screen_capture.h"

#include <cstdlib>
#include <thread>

#include "base/handles.h"

namespace testsupport {

namespace {

RECT windowRect(HWND h) {
    // Stays all zero if the call fails, which makes a capture without pixels.
    RECT r{};
    GetWindowRect(h, &r);
    return r;
}

}  // namespace

// With tol 24, channel values 200 and 224 match, 200 and 225 do not.
bool SimilarColour(COLORREF a, COLORREF b, int tol) {
    return std::abs(GetRValue(a) - GetRValue(b)) <= tol && std::abs(GetGValue(a) - GetGValue(b)) <= tol &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tol;
}

ScreenCapture::ScreenCapture(HWND window) : ScreenCapture(windowRect(window)) {}

ScreenCapture::ScreenCapture(const RECT& screen)
    : origin_(screen), w_(screen.right - screen.left), h_(screen.bottom - screen.top) {
    if (w_ <= 0 || h_ <= 0)
        return;
    // This is the DC of the whole screen, so whatever covers the window is captured in its place.
    HDC screenDc = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screenDc);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w_;
    // A negative height stores the top row first, so that y * w_ + x finds a pixel; 32 bits per
    // pixel leave no padding between rows.
    bi.bmiHeader.biHeight = -h_;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    base::UniqueHBitmap bmp(CreateDIBSection(screenDc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (bmp && mem) {
        HGDIOBJ old = SelectObject(mem, bmp.get());
        BitBlt(mem, 0, 0, w_, h_, screenDc, screen.left, screen.top, SRCCOPY);
        // GDI may batch its drawing; the copy must be finished before the bits are read directly.
        GdiFlush();
        pixels_.assign(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + w_ * h_);
        // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back
        // before bmp is released.
        SelectObject(mem, old);
    }
    if (mem)
        DeleteDC(mem);
    ReleaseDC(nullptr, screenDc);
}

COLORREF ScreenCapture::pixel(int x, int y) const {
    if (pixels_.empty() || x < 0 || y < 0 || x >= w_ || y >= h_)
        return CLR_INVALID;
    // The bitmap holds 0x00RRGGBB but COLORREF is 0x00BBGGRR: 0x00102030 comes out as 0x00302010.
    const uint32_t p = pixels_[static_cast<size_t>(y * w_ + x)];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

COLORREF ScreenCapture::at(int screenX, int screenY) const { return pixel(screenX - origin_.left, screenY - origin_.top); }

COLORREF ScreenCapture::inside(HWND child, int dx, int dy) const {
    const RECT r = windowRect(child);
    return at(r.left + dx, r.top + dy);
}

int ScreenCapture::count(HWND child, COLORREF c, int tol) const { return count(windowRect(child), c, tol); }

// Points outside the capture need their own check: CLR_INVALID is 0xFFFFFFFF, whose channels all
// read 255, so they would otherwise count as white.
int ScreenCapture::count(const RECT& screen, COLORREF c, int tol) const {
    int n = 0;
    for (int y = screen.top; y < screen.bottom; ++y)
        for (int x = screen.left; x < screen.right; ++x)
            if (COLORREF p = at(x, y); p != CLR_INVALID && SimilarColour(p, c, tol))
                ++n;
    return n;
}

// Captures at least once, even with a zero limit. After a timeout the result does not satisfy
// painted, so the caller still has to check what it got.
ScreenCapture CaptureWhen(HWND window, const std::function<bool(const ScreenCapture&)>& painted,
                          std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        ScreenCapture cap(window);
        if (painted(cap) || std::chrono::steady_clock::now() >= end)
            return cap;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace testsupport
