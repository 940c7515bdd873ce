/*
 * Stacks items top to bottom in one column and shares leftover height among the stretch entries,
 * which are the ones without an item. Widths are settled before heights, because an item's height
 * is asked for at the width it gets. compute works out rectangles without moving anything, and
 * arrange passes them to the items; heightForWidth and minWidth measure with the same clamping.
 * Limits, margins and spacing are kept unscaled and converted for the dpi at use.
 */
#include "ui/layout.h"

#include <algorithm>

namespace ui {

void VBox::add(LayoutItem* item, SIZE minSize, SIZE maxSize, HAlign align) {
    entries_.push_back(BoxEntry{item, minSize, maxSize, align});
}

void VBox::addStretch() { entries_.push_back(BoxEntry{}); }

namespace {

// v is already in pixels while the limits are unscaled; a limit of 0 sets no bound. The minimum is
// applied last, so it wins over a smaller maximum.
int clampTo(int v, int minUnits, int maxUnits, UINT dpi) {
    if (maxUnits > 0)
        v = std::min(v, ScaleForDpi(maxUnits, dpi));
    if (minUnits > 0)
        v = std::max(v, ScaleForDpi(minUnits, dpi));
    return v;
}

}  // namespace

int VBox::entryWidth(const BoxEntry& e, int inner, UINT dpi) const {
    if (!e.item)
        return inner;
    int w = e.align == HAlign::Stretch ? inner : e.item->preferredWidth(dpi);
    w = clampTo(w, e.minSize.cx, e.maxSize.cx, dpi);
    // The available width beats the minimum: a 200-pixel minimum in an inner width of 150 gives
    // 150.
    return std::min(w, std::max(inner, 0));
}

int VBox::entryHeight(const BoxEntry& e, int width, UINT dpi) const {
    if (!e.item)
        return 0;
    return clampTo(e.item->heightForWidth(width, dpi), e.minSize.cy, e.maxSize.cy, dpi);
}

int VBox::heightForWidth(int width, UINT dpi) const {
    int inner = width - ScaleForDpi(margins.left + margins.right, dpi);
    int h = ScaleForDpi(margins.top + margins.bottom, dpi);
    int placed = 0;
    for (const auto& e : entries_) {
        if (!e.item)
            continue;
        h += entryHeight(e, entryWidth(e, inner, dpi), dpi);
        ++placed;
    }
    if (placed > 1)
        h += ScaleForDpi(spacing, dpi) * (placed - 1);
    return h;
}

int VBox::minWidth(UINT dpi) const {
    int w = 0;
    for (const auto& e : entries_) {
        if (!e.item)
            continue;
        // A stretched item asks for no width of its own, so only its minimum counts.
        int ew = e.align == HAlign::Stretch ? 0 : e.item->preferredWidth(dpi);
        w = std::max(w, clampTo(ew, e.minSize.cx, e.maxSize.cx, dpi));
    }
    return w + ScaleForDpi(margins.left + margins.right, dpi);
}

std::vector<RECT> VBox::compute(const RECT& area, UINT dpi) const {
    const int left = area.left + ScaleForDpi(margins.left, dpi);
    const int inner = std::max(0, static_cast<int>(area.right - area.left) - ScaleForDpi(margins.left + margins.right, dpi));
    const int gap = ScaleForDpi(spacing, dpi);

    std::vector<int> widths, heights;
    int used = 0, placed = 0, spacers = 0;
    for (const auto& e : entries_) {
        int w = entryWidth(e, inner, dpi);
        int h = entryHeight(e, w, dpi);
        widths.push_back(w);
        heights.push_back(h);
        if (e.item) {
            used += h;
            ++placed;
        } else {
            ++spacers;
        }
    }
    if (placed > 1)
        used += gap * (placed - 1);
    const int avail = static_cast<int>(area.bottom - area.top) - ScaleForDpi(margins.top + margins.bottom, dpi);
    // Content taller than the area is not shrunk: the spacers get zero height.
    int extra = std::max(0, avail - used);

    std::vector<RECT> out;
    int y = area.top + ScaleForDpi(margins.top, dpi);
    bool first = true;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const auto& e = entries_[i];
        if (!e.item) {
            // Dividing by the spacers still to come loses no pixel: 10 spare pixels among three
            // become 3, 3 and 4.
            int h = spacers ? extra / spacers : 0;
            extra -= h;
            --spacers;
            // Spacers get a rectangle too, keeping indexes equal to those of entries_, as arrange
            // needs.
            out.push_back(RECT{left, y, left + inner, y + h});
            y += h;
            continue;
        }
        if (!first)
            y += gap;
        first = false;
        int x = left + (inner - widths[i]) / 2;
        out.push_back(RECT{x, y, x + widths[i], y + heights[i]});
        y += heights[i];
    }
    return out;
}

void VBox::arrange(const RECT& area, UINT dpi) const {
    auto rects = compute(area, dpi);
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].item)
            entries_[i].item->place(rects[i]);
}

}  // namespace ui
