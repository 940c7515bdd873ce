#pragma once
// Text helpers the widgets share: a window's text, its size in a font, and text laid out as a
// badge draws it (a leading U+25CF is drawn as a circle of our own, see label.cpp).
//
// Threading: UI thread only.

#include <windows.h>

#include <string>

namespace ui::widget_text {

std::wstring windowText(HWND hwnd);

// Vazirmatn has no glyph for U+25CF, the badge's colour signal, and what a fallback font makes of
// it differs (Wine drew nothing, Windows may draw a box). A badge whose text starts with it draws
// it itself: a circle in the text colour, sized to the font, where the character stands (the
// right end of a right-to-left line). The window text keeps the character.
constexpr wchar_t kDot = 0x25CF;

// The text after a leading dot and the spaces behind it; false when it has no leading dot.
bool splitDot(const std::wstring& t, std::wstring* rest, int* spaces);

// Where a dotted text goes in rc, left to right as seen: the rest of the text and the dot's box.
struct DottedLayout {
    RECT rest{};
    RECT dot{};
    SIZE extent{};
};

// The font is selected into dc. rc.right - rc.left <= 0 measures one line without wrapping.
DottedLayout layoutDotted(HDC dc, const std::wstring& rest, int spaces, const RECT& rc, UINT flags);

// Text size in a font, for layout; width 0 measures one line without wrapping.
SIZE measure(HFONT font, const std::wstring& text, int width, UINT flags);
// The same for a text whose leading dot is drawn as a circle (a badge's).
SIZE measureDotted(HFONT font, const std::wstring& text, int width, UINT flags);

}  // namespace ui::widget_text
