/*
 * Stacks items in centred rows, and works out window heights and scroll positions around the
 * result. VBox::compute is the core: it measures every entry, shares the spare height among the
 * spacers and returns rectangles, which arrange hands to the items. The height queries run the
 * same computation on an area of no height, so measuring and placing cannot disagree. The
 * functions after the box work on plain numbers, except HeightFit, which remembers earlier calls
 * to tell its own resizing from the user's.
 */
#include "ui/widgets/layout.h"

#include <algorithm>

namespace ui {

void VBox::add(LayoutItem* item, SIZE minSize, SIZE maxSize, HAlign align) {
    entries_.push_back(BoxEntry{item, minSize, maxSize, align});
}

void VBox::addStretch() { entries_.push_back(BoxEntry{}); }

namespace {

// The minimum is applied last and wins over a smaller maximum. Limits are scaled first: 100 units
// at 144 DPI are 150 pixels.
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
    // The box's inner width wins even over the entry's minimum.
    return std::min(w, std::max(inner, 0));
}

int VBox::entryHeight(const BoxEntry& e, int width, UINT dpi) const {
    if (!e.item)
        return 0;
    return clampTo(e.item->heightForWidth(width, dpi), e.minSize.cy, e.maxSize.cy, dpi);
}

// Entries A, B beside, C beside, D give 0, 0, 0, 3. An entry marked Beside that comes first or
// follows a spacer starts a row of its own.
std::vector<size_t> VBox::rowStarts() const {
    std::vector<size_t> starts(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
        const bool beside = i > 0 && entries_[i].item && entries_[i].align == HAlign::Beside && entries_[i - 1].item;
        starts[i] = beside ? starts[i - 1] : i;
    }
    return starts;
}

int VBox::heightForWidth(int width, UINT dpi) const {
    // With no height to share out, the spacers collapse to zero and only the content counts.
    auto rects = compute(RECT{0, 0, width, 0}, dpi);
    int bottom = ScaleForDpi(margins.top, dpi);
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].item)
            bottom = std::max(bottom, static_cast<int>(rects[i].bottom));
    return bottom + ScaleForDpi(margins.bottom, dpi);
}

// A null `last` gives the full height and never matches a spacer, whose item is null too.
int VBox::heightThrough(const LayoutItem* last, int width, UINT dpi) const {
    auto rects = compute(RECT{0, 0, width, 0}, dpi);
    for (size_t i = 0; i < entries_.size(); ++i)
        if (last && entries_[i].item == last)
            return rects[i].bottom + ScaleForDpi(margins.bottom, dpi);
    return heightForWidth(width, dpi);
}

int VBox::minWidth(UINT dpi) const {
    int w = 0;
    const auto starts = rowStarts();
    int row = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const auto& e = entries_[i];
        if (!e.item)
            continue;
        // A stretched entry adapts to the box, so it asks for no more than its minimum here.
        int ew = e.align == HAlign::Stretch ? 0 : e.item->preferredWidth(dpi);
        ew = clampTo(ew, e.minSize.cx, e.maxSize.cx, dpi);
        // Entries side by side add up: widths 50 and 30 with a spacing of 8 need 88 at 96 DPI. The
        // widest row decides.
        row = starts[i] == i ? ew : row + ScaleForDpi(spacing, dpi) + ew;
        w = std::max(w, row);
    }
    return w + ScaleForDpi(margins.left + margins.right, dpi);
}

// Two passes: the first measures entries and rows to find the height left over, the second places
// them from the top down. A row's full width and height must be known before its first entry can
// be centred.
std::vector<RECT> VBox::compute(const RECT& area, UINT dpi) const {
    const int left = area.left + ScaleForDpi(margins.left, dpi);
    const int inner = std::max(0, static_cast<int>(area.right - area.left) - ScaleForDpi(margins.left + margins.right, dpi));
    const int gap = ScaleForDpi(spacing, dpi);
    const auto starts = rowStarts();

    // Per row (indexed by its first entry): its height and width.
    std::vector<int> widths, heights, rowHeight(entries_.size(), 0), rowWidth(entries_.size(), 0);
    int used = 0, placed = 0, spacers = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const auto& e = entries_[i];
        int w = entryWidth(e, inner, dpi);
        int h = entryHeight(e, w, dpi);
        widths.push_back(w);
        heights.push_back(h);
        if (!e.item) {
            ++spacers;
            continue;
        }
        const size_t r = starts[i];
        rowWidth[r] += (r == i ? 0 : gap) + w;
        if (r == i)
            ++placed;
        // Only what exceeds the row's tallest entry so far is added: heights 20 and 30 in one row
        // add 20, then 10.
        used += std::max(0, h - rowHeight[r]);
        rowHeight[r] = std::max(rowHeight[r], h);
    }
    if (placed > 1)
        used += gap * (placed - 1);
    const int avail = static_cast<int>(area.bottom - area.top) - ScaleForDpi(margins.top + margins.bottom, dpi);
    int extra = std::max(0, avail - used);

    std::vector<RECT> out;
    int y = area.top + ScaleForDpi(margins.top, dpi);
    int rowTop = y, x = left;
    bool first = true;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const auto& e = entries_[i];
        if (!e.item) {
            // Dividing what remains by the spacers still to come loses no pixel to rounding: 10
            // over three spacers gives 3, 3 and 4.
            int h = spacers ? extra / spacers : 0;
            extra -= h;
            --spacers;
            out.push_back(RECT{left, y, left + inner, y + h});
            y += h;
            continue;
        }
        const size_t r = starts[i];
        if (r == i) {
            // One gap before each row but the first, matching the count in the first pass; spacers
            // add none.
            if (!first)
                y += gap;
            first = false;
            rowTop = y;
            x = left + (inner - rowWidth[r]) / 2;
            y += rowHeight[r];
        }
        // Entries shorter than their row are centred in its height.
        const int top = rowTop + (rowHeight[r] - heights[i]) / 2;
        out.push_back(RECT{x, top, x + widths[i], top + heights[i]});
        x += widths[i] + gap;
    }
    return out;
}

void VBox::arrange(const RECT& area, UINT dpi) const {
    auto rects = compute(area, dpi);
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].item)
            entries_[i].item->place(rects[i]);
}

RECT KeepInside(const RECT& window, const RECT& work) {
    const LONG w = window.right - window.left, h = window.bottom - window.top;
    LONG x = window.left, y = window.top;
    if (x + w > work.right)
        x = work.right - w;
    if (y + h > work.bottom)
        y = work.bottom - h;
    // The left and top edges are corrected last, so they win for an oversized window: 1200 wide at
    // x = 100 in a work area from 0 to 1000 moves to -200, then to 0.
    x = std::max(x, work.left);
    y = std::max(y, work.top);
    return RECT{x, y, x + w, y + h};
}

SIZE MinimumWindowSize(SIZE all, SIZE least, const RECT& work) {
    const LONG workW = work.right - work.left, workH = work.bottom - work.top;
    // Only the height falls back to `least`, capped by `all`: with 900 for all, 500 for least and
    // a work area of 700, the result is 500.
    const LONG h = all.cy <= workH ? all.cy : std::min(least.cy, all.cy);
    return SIZE{std::min(all.cx, workW), std::min(h, workH)};
}

// From 400 with 500 wanted it returns 500 and remembers 400. If 450 is wanted next, it returns
// 450; if then 380, it stops at 400 and forgets the growth. This assumes that `least` and `limit`
// do not interfere.
int HeightFit::next(int current, int wanted, int least, int limit) {
    // Capped before it is remembered, so a window already filling the work area is not taken for
    // one the user shrank.
    wanted = std::min(wanted, limit);
    // Made shorter than the content wanted by the user (it scrolls then): only the minimum
    // grows it.
    const bool userShrunk = current < lastWanted_ && current != grown_;
    // Updated only after the test above, which needs the previous call's value.
    lastWanted_ = wanted;
    int h = current;
    if (wanted > current && !userShrunk) {
        // Growing for the content: remember the height to come back to, unless this grows
        // what an earlier call grew already.
        if (current != grown_)
            before_ = current;
        h = wanted;
        grown_ = h;
    } else if (grown_ && current == grown_) {
        // Untouched since it grew: give back what the content no longer needs (the two-line
        // preparing text replaced by the ID), never below where it was.
        h = std::max(wanted, before_);
        grown_ = h == before_ ? 0 : h;
    }
    // The limit is applied last and wins over the minimum.
    return std::min(std::max(h, least), limit);
}

// Content shorter than the page pins the position to 0.
int ClampScroll(int pos, int content, int page) { return std::clamp(pos, 0, std::max(0, content - page)); }

// With pos 50 and page 100, a span from 160 to 180 gives 80, one from 20 to 40 gives 20, and one
// from 60 to 90 leaves 50. The result is not held to the content's range; ClampScroll does that.
int ScrollToShow(int pos, int top, int bottom, int page) {
    if (top < pos || bottom - top > page)
        return top;
    if (bottom > pos + page)
        return bottom - page;
    return pos;
}

}  // namespace ui
