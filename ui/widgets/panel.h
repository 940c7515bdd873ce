#pragma once
// A card: a child window with a background and a vertical box of its own.
//
// Threading: UI thread only.

#include <windows.h>

#include "ui/widgets/container.h"
#include "ui/widgets/widget.h"

namespace ui {

class Panel : public Widget, public Container {
public:
    HWND containerHwnd() const override { return hwnd_; }
    bool systemColors() const override;
    int preferredWidth(UINT dpi) override;
    int heightForWidth(int width, UINT dpi) override;
    void place(const RECT& r) override;

private:
    friend class MainWindow;
    Panel(MainWindow* w) : Widget(w, FontStyle{}) { framedInSystemColors_ = true; }
    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
};

}  // namespace ui
