#pragma once
// The base of every widget: a child window of ours with a font style, its text, and its place in
// the layout. Each widget is a C++ object owned by its MainWindow, reached from its HWND, and
// asks its host (widget_host.h) for fonts, dpi and colours.
// Sizes are 96-DPI units unless a name says pixels.
//
// Threading: UI thread only.

#include <windows.h>

#include <optional>
#include <string>

#include "ui/widgets/layout.h"
#include "ui/widgets/widget_host.h"

namespace ui {

class MainWindow;

class Widget : public LayoutItem {
public:
    ~Widget() override = default;
    HWND hwnd() const { return hwnd_; }
    WidgetHost* host() const { return host_; }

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
    // A key pressed while the widget has the keyboard focus, asked by the message loop before
    // the dialog manager (`dialog`, the top-level window, would see it): true when the widget
    // handled it, false when the control takes the key itself (dispatched as it is), nullopt to
    // leave it to the dialog manager.
    virtual std::optional<bool> onFocusedKey(WPARAM vk, HWND dialog) { (void)vk; (void)dialog; return std::nullopt; }
    // Whether the control deletes the brush its parent answers WM_CTLCOLOR* with; it is given a
    // stock brush, which survives that.
    virtual bool deletesColorBrush() const { return false; }

    static Widget* fromHwnd(HWND hwnd);

protected:
    friend class MainWindow;
    Widget(WidgetHost* host, FontStyle font) : host_(host), font_(font) {}
    void attach(HWND hwnd);
    // The text as measured (the link label measures its visible text, not its markup).
    virtual std::wstring measureText() const;
    virtual SIZE padding(UINT dpi) const { (void)dpi; return SIZE{0, 0}; }
    virtual UINT measureFlags() const { return DT_CENTER | DT_WORDBREAK; }
    // The text's size in font, wrapped at width (0: one line), as the widget draws it.
    virtual SIZE textExtent(HFONT font, const std::wstring& text, int width) const;
    // Records r as the widget's place; false when it is there already (nothing to move).
    bool movedTo(const RECT& r);

    HWND hwnd_ = nullptr;
    WidgetHost* host_ = nullptr;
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
