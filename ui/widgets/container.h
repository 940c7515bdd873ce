#pragma once
// What the main window and the panels share: a solid background, a vertical box, and the
// answers to their children's WM_COMMAND, WM_CTLCOLOR*, WM_DRAWITEM and WM_NOTIFY.
//
// Threading: UI thread only.

#include <windows.h>

#include <functional>
#include <optional>

#include "base/handles.h"
#include "ui/widgets/layout.h"

namespace ui {

// Shared by the main window and panels: a solid background, a vertical box, and the
// children's notifications.
class Container {
public:
    virtual ~Container() = default;
    virtual HWND containerHwnd() const = 0;
    // Whether it draws with the system's colours (high contrast, see MainWindow).
    virtual bool systemColors() const = 0;
    VBox& box() { return box_; }
    // Takes effect at once (the container and its children are redrawn).
    bool setBackground(COLORREF color);
    // The background as given.
    COLORREF backgroundColor() const { return bgColor_; }
    // The background as drawn: the given one, or the system's window colour in high contrast.
    COLORREF drawnBackground() const;
    // Left-button mouse-down on the container's own surface (not on a child that takes it).
    void setOnMouseDown(std::function<void()> fn) { onMouseDown_ = std::move(fn); }

protected:
    std::optional<LRESULT> handleChildMessage(UINT msg, WPARAM wp, LPARAM lp);
    // In high contrast the cards share the window's colour: a frame keeps them apart.
    bool framedInSystemColors_ = false;
    VBox box_;
    COLORREF bgColor_ = RGB(0, 0, 0);
    base::UniqueHBrush bgBrush_;
    std::function<void()> onMouseDown_;
};

}  // namespace ui
