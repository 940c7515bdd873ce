#pragma once
// What a widget asks of the window that holds it: the font for a style at the dpi it is shown
// at, whether it draws in the system's colours, and a new layout when its text needs another
// size. The main window is the host; the widgets know it only through this.
//
// Threading: UI thread only.

#include <windows.h>

namespace ui {

struct FontStyle {
    int points = 9;
    bool bold = false;
};

class WidgetHost {
public:
    virtual UINT dpi() const = 0;
    // Owned by the host, which hands the widgets new ones when the dpi changes.
    virtual HFONT fontFor(const FontStyle& style) = 0;
    // High contrast is on: the system's colours, not those the widgets were given.
    virtual bool systemColors() const = 0;
    // A widget's text needs another height: the window fits the content again.
    virtual void fitContent() = 0;
    // A widget's text needs only another width: the content is laid out again where it stands.
    virtual void relayout() = 0;

protected:
    ~WidgetHost() = default;
};

}  // namespace ui
