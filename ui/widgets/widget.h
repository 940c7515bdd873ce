#pragma once
// The base of every widget: a child window of ours with a font style, its text, and its place in
// the layout. Each widget is a C++ object owned by its MainWindow and reached from its HWND.
// Sizes are 96-DPI units unless a name says pixels.
//
// Threading: UI thread only.

#include <windows.h>

#include <optional>
#include <string>

#include "ui/layout.h"

namespace ui {

class MainWindow;

struct FontStyle {
    int points = 9;
    bool bold = false;
};

class Widget : public LayoutItem {
public:
    ~Widget() override = default;
    HWND hwnd() const { return hwnd_; }
    MainWindow* window() const { return window_; }

    void setText(const std::string& utf8);
    std::string text() const;
    const FontStyle& font() const { return font_; }
    // A control that has the keyboard focus hands it to the next tab stop before it is
    // disabled (a disabled focus leaves the keyboard with nothing); enabled again, it takes it
    // back unless the focus has moved on since.
    void setEnabled(bool enabled);
    bool enabled() const;

    // LayoutItem: the text's size in the widget's font, plus padding().
    int preferredWidth(UINT dpi) override;
    int heightForWidth(int width, UINT dpi) override;
    void place(const RECT& r) override;

    // From the parent's window procedure; return true when handled.
    virtual bool onCommand(WORD code) { (void)code; return false; }
    virtual std::optional<LRESULT> onNotify(NMHDR* hdr) { (void)hdr; return std::nullopt; }
    virtual bool onDrawItem(const DRAWITEMSTRUCT& dis) { (void)dis; return false; }
    virtual COLORREF textColor() const { return RGB(0, 0, 0); }

    static Widget* fromHwnd(HWND hwnd);

protected:
    friend class MainWindow;
    Widget(MainWindow* window, FontStyle font) : window_(window), font_(font) {}
    void attach(HWND hwnd);
    // The text as measured (the link label measures its visible text, not its markup).
    virtual std::wstring measureText() const;
    virtual SIZE padding(UINT dpi) const { (void)dpi; return SIZE{0, 0}; }
    virtual UINT measureFlags() const { return DT_CENTER | DT_WORDBREAK; }
    // Whether a leading U+25CF is drawn as a circle rather than from the font (labels).
    virtual bool drawsDot() const { return false; }
    // Records r as the widget's place; false when it is there already (nothing to move).
    bool movedTo(const RECT& r);

    HWND hwnd_ = nullptr;
    MainWindow* window_ = nullptr;
    FontStyle font_;

private:
    struct MeasureCache {
        UINT dpi = 0;
        std::wstring text;
        int width = -1;
        int forWidth = -1;
        int height = -1;
    };
    MeasureCache cache_;
    std::optional<RECT> placed_;  // where place() last put it
    std::wstring text_;           // the window's text, kept by attach and setText
    // Where setEnabled(false) moved the focus; null when it did not.
    HWND focusHandedTo_ = nullptr;
};

// The paint messages of a widget that draws all of its client area: no erase (the background is
// part of what it draws), and the same drawing for WM_PAINT and WM_PRINTCLIENT. Answers those
// three and nothing else.
template <class Paint>
std::optional<LRESULT> AnswerPaint(HWND hwnd, UINT msg, WPARAM wp, Paint&& paint) {
    switch (msg) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        paint(dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        paint(reinterpret_cast<HDC>(wp));
        return 0;
    }
    return std::nullopt;
}

}  // namespace ui
