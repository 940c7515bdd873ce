#pragma once
// A card: a child window with a background and a vertical box of its own.
//
// Threading: UI thread only.

#include <windows.h>

#include <memory>
#include <string>

#include "ui/widgets/container.h"
#include "ui/widgets/widget.h"

namespace ui {

class Panel : public Widget, public Container {
public:
    ~Panel() override;
    HWND containerHwnd() const override { return hwnd_; }
    bool systemColors() const override;
    int preferredWidth(UINT dpi) override;
    int heightForWidth(int width, UINT dpi) override;
    void place(const RECT& r) override;
    // The card's name: its window text, which screen readers read as the group's name. Shown,
    // it is drawn by the card as its first row (a caption needs no window of its own); call it
    // before anything is added to the card.
    void setName(const std::string& name, bool shown, FontStyle font, COLORREF color);

private:
    friend class MainWindow;
    class NameRow;
    explicit Panel(WidgetHost* host);
    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
    void paintName(HDC dc);
    std::unique_ptr<NameRow> nameRow_;
};

}  // namespace ui
