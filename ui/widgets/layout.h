#pragma once
// A small layout layer in place of a widget toolkit: a vertical box with margins and spacing
// whose entries have minimum and maximum sizes and are either stretched to the box's width or
// centred in it. Sizes given to the box are 96-DPI units; the box scales them for the dpi it
// is asked about and places its entries in pixels.

#include <windows.h>

#include <functional>
#include <vector>

namespace ui {

inline int ScaleForDpi(int units, UINT dpi) { return MulDiv(units, static_cast<int>(dpi), 96); }

struct Margins {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Something a box can place: answers its wanted size in pixels and takes its rectangle.
class LayoutItem {
public:
    virtual ~LayoutItem() = default;
    // The natural width, and the height wanted at a given width, both in pixels.
    virtual int preferredWidth(UINT dpi) = 0;
    virtual int heightForWidth(int width, UINT dpi) = 0;
    virtual void place(const RECT& r) = 0;
};

// Beside: at its natural width in the row of the entry before it, after it (to its left in the
// window, whose mirrored layout puts the box's left at the right); the row is centred as one.
enum class HAlign { Stretch, Centre, Beside };

struct BoxEntry {
    LayoutItem* item = nullptr;  // null: a spacer that takes the height left over
    SIZE minSize{0, 0};          // 96-DPI units; 0 means none
    SIZE maxSize{0, 0};
    HAlign align = HAlign::Stretch;
};

class VBox {
public:
    Margins margins;
    int spacing = 0;

    void add(LayoutItem* item, SIZE minSize = {0, 0}, SIZE maxSize = {0, 0}, HAlign align = HAlign::Stretch);
    void addStretch();
    const std::vector<BoxEntry>& entries() const { return entries_; }

    // Height needed at a given outer width, and the narrowest outer width, in pixels.
    int heightForWidth(int width, UINT dpi) const;
    // Height from the top through the entry of `last` and the bottom margin, at an outer width;
    // heightForWidth when `last` is not in the box.
    int heightThrough(const LayoutItem* last, int width, UINT dpi) const;
    int minWidth(UINT dpi) const;
    // The entries' rectangles inside area (pixels), in entry order (spacers included). Extra
    // height goes to the spacers; without one it stays below the last entry.
    std::vector<RECT> compute(const RECT& area, UINT dpi) const;
    // compute() and place() every item.
    void arrange(const RECT& area, UINT dpi) const;

private:
    // The rows: each entry's index of the first entry of its row.
    std::vector<size_t> rowStarts() const;
    int entryWidth(const BoxEntry& e, int inner, UINT dpi) const;
    int entryHeight(const BoxEntry& e, int width, UINT dpi) const;
    std::vector<BoxEntry> entries_;
};

// Fitting the window to the work area of its monitor (pixels throughout).

// The window moved, not resized, the least distance that puts it inside work; where it is
// larger than work its top-left corner goes to work's (the title bar stays reachable).
RECT KeepInside(const RECT& window, const RECT& work);

// The smallest window size to allow: `all`, which shows all of the content, where the work area
// holds it; otherwise `least`, which shows, unscrolled, the part that must be in view. Never
// more than the work area.
SIZE MinimumWindowSize(SIZE all, SIZE least, const RECT& work);

// The window height as the content changes: grows to show all of it as far as the work area
// allows, and, while the user has not resized the window since, gives back what it grew when
// the content needs less again (never below where it was). A window the user made shorter
// than the content stays so, down to the minimum.
class HeightFit {
public:
    // current: the window's height now; wanted: the height that shows all the content; least:
    // the minimum height; limit: the work area's height. Returns the height to set.
    int next(int current, int wanted, int least, int limit);

private:
    int grown_ = 0;   // the height it grew the window to; 0 when it did not
    int before_ = 0;  // the height before that
    int lastWanted_ = 0;
};

// Scroll positions count pixels from the top of the content, in a view `page` pixels high.
int ClampScroll(int pos, int content, int page);
// The position that brings [top, bottom) of the content into view moving the least; a span
// taller than the page shows its top.
int ScrollToShow(int pos, int top, int bottom, int page);

}  // namespace ui
