#pragma once
// What the screen shows in a rectangle, read once (BitBlt from the screen's DC), for tests that
// check the colours the launcher's window really drew.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace testsupport {

// Each channel within tol.
bool SimilarColour(COLORREF a, COLORREF b, int tol);

class ScreenCapture {
public:
    // A rectangle of the screen, in screen coordinates.
    explicit ScreenCapture(const RECT& screen);
    // A window's rectangle, frame included.
    explicit ScreenCapture(HWND window);

    // Zero when nothing could be read.
    int width() const { return pixels_.empty() ? 0 : w_; }
    int height() const { return pixels_.empty() ? 0 : h_; }
    // In the capture's own coordinates (0..width-1, 0..height-1).
    COLORREF pixel(int x, int y) const;
    // In screen coordinates; CLR_INVALID outside the capture.
    COLORREF at(int screenX, int screenY) const;
    // The colour just inside a child's top-left corner.
    COLORREF inside(HWND child, int dx = 3, int dy = 3) const;
    // Pixels within tol of c on every channel, inside a child window or a screen rectangle.
    int count(HWND child, COLORREF c, int tol = 24) const;
    int count(const RECT& screen, COLORREF c, int tol = 24) const;

private:
    RECT origin_{};
    int w_ = 0, h_ = 0;
    std::vector<uint32_t> pixels_;
};

// The window captured again and again until painted(capture) holds, or limit has passed: the last
// capture. Another process paints in its own time after a change; this waits for the picture.
ScreenCapture CaptureWhen(HWND window, const std::function<bool(const ScreenCapture&)>& painted,
                          std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace testsupport
