#pragma once
// A text label: a STATIC that paints its own text right to left, in a colour of its own.
//
// Threading: UI thread only.

#include <windows.h>

#include <functional>
#include <string>

#include "ui/widgets/widget.h"

namespace ui {

// A badge (MainWindow::addBadge) is a label whose text may start with U+25CF: it shows it as a
// filled circle in the text colour, whatever the font holds (the window text keeps the
// character).
class Label : public Widget {
public:
    // Takes effect at once: the label is redrawn.
    void setColor(COLORREF color);
    COLORREF color() const { return color_; }
    COLORREF textColor() const override { return color_; }
    // Left-button mouse-down on the label (STN_CLICKED, which Windows and Wine send on the press).
    void setOnMouseDown(std::function<void()> fn) { onMouseDown_ = std::move(fn); }
    // A status that screen readers announce: a polite live region, announced at each change of
    // its text, and named without a leading dot (its colour is for the eye; the words say it).
    void setLiveRegion();
    bool liveRegion() const { return live_; }
    // The name a screen reader gets for the text: without a leading dot and the spaces after it.
    static std::wstring ReadAloud(const std::wstring& text);
    // The label's window procedure calls it once its text is set: the name follows the text,
    // and a change is announced.
    void announce(bool changed);
    bool onCommand(WORD code) override;
    // Whether a leading U+25CF is drawn as a circle (a badge) rather than from the font.
    bool dotted() const { return dotted_; }

protected:
    SIZE textExtent(HFONT font, const std::wstring& text, int width) const override;

private:
    friend class MainWindow;
    Label(WidgetHost* host, FontStyle f, COLORREF c, bool dotted) : Widget(host, f), color_(c), dotted_(dotted) {}
    // Makes the STATIC paint as a label does (see label.cpp).
    static void subclass(HWND hwnd);
    COLORREF color_;
    bool dotted_;
    bool live_ = false;
    std::function<void()> onMouseDown_;
};

}  // namespace ui
