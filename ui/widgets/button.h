#pragma once
// A push button, or an owner-drawn one that paints a solid background of its own.
//
// Threading: UI thread only.

#include <windows.h>

#include <functional>
#include <optional>

#include "base/handles.h"
#include "ui/widgets/widget.h"

namespace ui {

class Button : public Widget {
public:
    void setOnClick(std::function<void()> fn) { onClick_ = std::move(fn); }
    // A solid background. Only an owner-drawn button paints it (a themed push button ignores
    // background brushes); false when the brush cannot be made.
    bool setBackground(COLORREF color);
    std::optional<COLORREF> background() const { return bgColor_; }
    bool ownerDrawn() const { return ownerDrawn_; }
    void click();
    bool onCommand(WORD code) override;
    bool onDrawItem(const DRAWITEMSTRUCT& dis) override;
    // Enter presses it (Space does so natively); the dialog manager would look for a default
    // button instead. A disabled one takes the key and does nothing.
    std::optional<bool> onFocusedKey(WPARAM vk, HWND dialog) override;

protected:
    SIZE padding(UINT dpi) const override;
    UINT measureFlags() const override { return DT_CENTER | DT_SINGLELINE; }

private:
    friend class MainWindow;
    Button(WidgetHost* host, FontStyle f, bool ownerDrawn) : Widget(host, f), ownerDrawn_(ownerDrawn) {}
    bool ownerDrawn_;
    std::optional<COLORREF> bgColor_;
    base::UniqueHBrush bgBrush_;
    std::function<void()> onClick_;
};

}  // namespace ui
