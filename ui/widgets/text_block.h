#pragma once
// Lines of text in fonts and colours of their own, one below another, in one STATIC: a heading
// with its explanation, or a card's headings and their values. One window instead of one per
// line (under Wine every child window costs a few milliseconds to create, show and paint), and
// screen readers read the whole in order, as one static text.
//
// Threading: UI thread only.

#include <windows.h>

#include <string>
#include <vector>

#include "ui/widgets/widget.h"

namespace ui {

struct TextLine {
    std::string text;
    FontStyle font;
    COLORREF color;
};

class TextBlock : public Widget {
public:
    // The window text: the lines joined by line feeds.
    static std::wstring Joined(const std::vector<TextLine>& lines);
    // Takes effect at once: the block is redrawn.
    void setColor(size_t line, COLORREF color);
    COLORREF color(size_t line) const { return line < lines_.size() ? lines_[line].color : CLR_INVALID; }
    size_t lineCount() const { return lines_.size(); }
    COLORREF textColor() const override { return lines_.empty() ? RGB(0, 0, 0) : lines_[0].color; }

    int preferredWidth(UINT dpi) override;
    int heightForWidth(int width, UINT dpi) override;
    // Where each line goes in a block of this width (client coordinates, as seen).
    std::vector<RECT> lineBoxes(int width, UINT dpi);

private:
    friend class MainWindow;
    // gap: 96-DPI units between two lines, as a box's spacing.
    TextBlock(WidgetHost* host, std::vector<TextLine> lines, int gap);
    static void subclass(HWND hwnd);
    void paint(HDC dc);
    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);

    struct Measured {
        std::wstring text;
        SIZE line{-1, -1};  // unwrapped
        int forWidth = -1;
        int height = -1;
    };
    std::vector<TextLine> lines_;
    std::vector<Measured> measured_;
    UINT measuredDpi_ = 0;
    int gap_ = 0;
};

}  // namespace ui
