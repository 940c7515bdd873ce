/*
 * Checks the vertical box layout and the window-fitting arithmetic against rectangles and heights
 * worked out by hand. Fake items report a natural size scaled by DPI; the box turns these, with
 * its margins, spacing and per-entry limits, into rectangles, which the tests read from compute()
 * or, after arrange(), from the item itself. The window tests pass plain numbers to free
 * functions, except for one object that carries state from call to call. No window is created, so
 * the results don't depend on the screen.
 */
#include "ui/widgets/layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Fixed natural size; height grows when squeezed below the natural width, as wrapping text does.
struct FakeItem : ui::LayoutItem {
    // Size in pixels at 96 DPI; the two methods below scale it, so a test writes one size and runs
    // it at several DPIs.
    int w, h;
    // All zero until place() runs, so a test can tell from it what arrange() handed over.
    RECT placed{};
    FakeItem(int w_, int h_) : w(w_), h(h_) {}
    int preferredWidth(UINT dpi) override { return MulDiv(w, static_cast<int>(dpi), 96); }
    // The natural height times the number of lines, rounded up: 400 wide in 200 gives (400 + 199)
    // / 200 = 2 lines, so a height of 20 becomes 40. A width below the natural one must be above
    // zero, since it is the divisor.
    int heightForWidth(int width, UINT dpi) override {
        int pw = preferredWidth(dpi), ph = MulDiv(h, static_cast<int>(dpi), 96);
        return width >= pw ? ph : ph * ((pw + width - 1) / width);
    }
    void place(const RECT& r) override { placed = r; }
};

// RECT is a plain Windows struct with no equality operator, so the edges are compared one by one.
bool sameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(VBox, MarginsSpacingAlignmentAndLimits) {
    FakeItem logo(50, 50), label(100, 20), button(60, 20), wide(300, 40);
    ui::VBox box;
    // Left, top, right, bottom: the first entry starts at 10 and the total height ends with 12.
    box.margins = {16, 10, 16, 12};
    box.spacing = 8;
    box.add(&logo, {88, 88}, {96, 96}, ui::HAlign::Centre);  // grows to its minimum
    box.add(&label);                                         // full width
    box.add(&button, {100, 28}, {0, 0}, ui::HAlign::Centre);  // at least 100 by 28, centred
    box.add(&wide, {0, 0}, {0, 30});                          // height capped

    struct Case {
        UINT dpi;
        std::vector<RECT> want;
    };
    // At 96 DPI the inner width is 440 - 32 = 408, so the 88 wide logo starts at 16 + (408 - 88) /
    // 2 = 176. The tops follow as 10, then 10 + 88 + 8 = 106, 106 + 20 + 8 = 134 and 134 + 28 + 8
    // = 170; the last entry is 30 high instead of 40.
    const Case cases[] = {
        {96, {{176, 10, 264, 98}, {16, 106, 424, 126}, {170, 134, 270, 162}, {16, 170, 424, 200}}},
        // 144 DPI: every unit scaled by 1.5, the natural sizes too.
        {144, {{264, 15, 396, 147}, {24, 159, 636, 189}, {255, 201, 405, 243}, {24, 255, 636, 300}}},
    };
    for (const auto& c : cases) {
        const int scale = static_cast<int>(c.dpi);
        // The area starts at 0, so area.right is also its width and can be passed to
        // heightForWidth() below.
        RECT area{0, 0, MulDiv(440, scale, 96), MulDiv(600, scale, 96)};
        auto got = box.compute(area, c.dpi);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(sameRect(got[i], c.want[i]))
                << c.dpi << " dpi, entry " << i << ": " << got[i].left << "," << got[i].top << "," << got[i].right
                << "," << got[i].bottom;
        // With no stretch entry the content height must match what compute() laid out: 200 + 12 =
        // 212 at 96 DPI.
        EXPECT_EQ(box.heightForWidth(area.right, c.dpi), c.want.back().bottom + MulDiv(12, scale, 96));
    }
    // compute() was checked by its return value; this checks that the same rectangle reaches the
    // item through place().
    box.arrange(RECT{0, 0, 440, 600}, 96);
    EXPECT_TRUE(sameRect(button.placed, RECT{170, 134, 270, 162}));
}

TEST(VBox, SpacerTakesTheSpareHeightAndWrappingTextGrows) {
    FakeItem top(10, 20), text(400, 20), footer(10, 10);
    ui::VBox box;
    box.spacing = 5;
    box.add(&top);
    box.add(&text);
    box.addStretch();
    box.add(&footer);
    // The stretch takes a slot in the result as well: three items give four rectangles, with the
    // spacer at index 2 and the footer at 3.
    auto got = box.compute(RECT{0, 0, 200, 300}, 96);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].bottom - got[1].top, 40);  // 400 wide text in 200: two lines
    EXPECT_EQ(got[3].bottom, 300);              // footer pinned to the bottom
    EXPECT_EQ(got[3].top, 290);
    // Not enough room: no negative spacer, entries keep their heights.
    auto tight = box.compute(RECT{0, 0, 200, 50}, 96);
    // The three items alone need 20 + 40 + 10 = 70 of the 50 available, so nothing is left for the
    // spacer.
    EXPECT_EQ(tight[2].bottom - tight[2].top, 0);
    EXPECT_EQ(tight[3].bottom - tight[3].top, 10);
    // Natural widths don't count, not even the text's 400: no entry was given a minimum and the
    // margins were not set.
    EXPECT_EQ(box.minWidth(96), 0);
}

}  // namespace

namespace {

RECT rect(LONG l, LONG t, LONG r, LONG b) { return RECT{l, t, r, b}; }

TEST(VBox, HeightThroughAnEntryEndsAtItsBottomPlusTheBottomMargin) {
    FakeItem top(10, 20), button(10, 30), rest(10, 200);
    // Deliberately not added to the box, to see what an unknown item yields.
    FakeItem stranger(10, 10);
    ui::VBox box;
    box.margins = {16, 10, 16, 12};
    box.spacing = 8;
    box.add(&top);
    box.add(&button);
    box.addStretch();
    box.add(&rest);
    // 10 + 20 + 8 + 30, then the bottom margin; the rest does not count.
    EXPECT_EQ(box.heightThrough(&button, 440, 96), 80);
    // At 144 DPI the parts are scaled one by one: 15 + 30 + 12 + 45 + 18 = 120.
    EXPECT_EQ(box.heightThrough(&button, 660, 144), 120);
    // For the last entry the partial height is the whole height. An item that is not in the box,
    // or null, gives the whole height too.
    EXPECT_EQ(box.heightThrough(&rest, 440, 96), box.heightForWidth(440, 96));
    EXPECT_EQ(box.heightThrough(&stranger, 440, 96), box.heightForWidth(440, 96));
    EXPECT_EQ(box.heightThrough(nullptr, 440, 96), box.heightForWidth(440, 96));
}

// The expected rectangles keep the window's size; only its position changes. A window ending at
// 900 with the work area ending at 720 moves up by 180, from 300 to 120. One too large for the
// area is aligned to its top or left edge and hangs out at the other side, so 1000 high from 40
// ends at 1040.
TEST(WindowFit, KeepInsideMovesTheLeastDistance) {
    const RECT work = rect(0, 40, 1280, 720);  // a taskbar along the top
    struct Case {
        const char* what;
        RECT window, want;
    } cases[] = {
        {"inside already", rect(100, 100, 540, 600), rect(100, 100, 540, 600)},
        {"below the bottom", rect(100, 300, 540, 900), rect(100, 120, 540, 720)},
        {"under the top taskbar", rect(0, 0, 440, 600), rect(0, 40, 440, 640)},
        {"past the right edge", rect(1000, 100, 1440, 600), rect(840, 100, 1280, 600)},
        {"left of the screen", rect(-50, 100, 390, 600), rect(0, 100, 440, 600)},
        {"taller than the work area", rect(100, 300, 540, 1300), rect(100, 40, 540, 1040)},
        {"wider than the work area", rect(500, 100, 2000, 600), rect(0, 100, 1500, 600)},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(sameRect(ui::KeepInside(c.window, work), c.want)) << c.what;
}

TEST(WindowFit, MinimumSizeIsTheContentWhereItFitsElseTheEssentials) {
    // The full height is used if it is no more than the work area's, 828 in 828 included;
    // otherwise the smaller height is, itself capped by the area: 1252 and then 900 are both over
    // 700, so 700. The width is only capped, 840 to 800.
    struct Case {
        const char* what;
        SIZE all, least;
        RECT work;
        SIZE want;
    } cases[] = {
        {"content fits", {440, 828}, {440, 585}, rect(0, 0, 1280, 1024), {440, 828}},
        {"content just fits", {440, 828}, {440, 585}, rect(0, 0, 1280, 828), {440, 828}},
        {"content too tall", {440, 828}, {440, 585}, rect(0, 0, 1366, 728), {440, 585}},
        {"essentials too tall as well", {660, 1252}, {660, 900}, rect(0, 0, 1024, 700), {660, 700}},
        {"too wide", {840, 900}, {840, 600}, rect(0, 0, 800, 600), {800, 600}},
    };
    for (const auto& c : cases) {
        SIZE got = ui::MinimumWindowSize(c.all, c.least, c.work);
        EXPECT_EQ(got.cx, c.want.cx) << c.what;
        EXPECT_EQ(got.cy, c.want.cy) << c.what;
    }
}

// Each step: the window's height before, what the content wants, the minimum and the work
// area's height; the height to set. One HeightFit goes through a row's steps in order.
TEST(WindowFit, HeightGrowsAsFarAsTheWorkAreaAndGivesBack) {
    struct Step {
        int current, wanted, least, limit, want;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"room for all: grows for the preparing text, gives it back for the ID",
         {{620, 828, 828, 1024, 828}, {828, 910, 910, 1024, 910}, {910, 828, 828, 1024, 828}}},
        {"a short screen: capped, and neither the preparing text nor the ID shrinks it",
         {{620, 828, 585, 728, 728}, {728, 910, 667, 728, 728}, {728, 828, 585, 728, 728}}},
        {"resized by the user since: kept",
         {{620, 828, 585, 728, 728}, {650, 910, 667, 728, 667}, {667, 828, 585, 728, 667}}},
        {"the work area grows (the taskbar hides): grows to all of the content",
         {{620, 828, 585, 728, 728}, {728, 828, 828, 1024, 828}}},
        {"the work area shrinks: a window taller than it comes down to it",
         {{620, 828, 828, 1024, 828}, {828, 828, 585, 700, 700}}},
        {"taller than the content by the user: kept", {{900, 828, 828, 1024, 900}}},
    };
    for (const auto& c : cases) {
        // A new object for each row, because it remembers earlier steps. In the row resized by the
        // user, 728 was set but 650 comes back, so the height is only raised to the minimum of
        // 667, and the next step keeps 667 although 728 would fit.
        ui::HeightFit fit;
        int n = 0;
        for (const auto& s : c.steps)
            EXPECT_EQ(fit.next(s.current, s.wanted, s.least, s.limit), s.want) << c.what << ", step " << ++n;
    }
}

TEST(WindowFit, ScrollToShowMovesTheLeast) {
    // An entry below the view scrolls until its bottom meets the page's end, 700 - 600 = 100; one
    // above scrolls to its top. At 700 high in a page of 600 both edges can't show, and the top
    // wins.
    struct Case {
        const char* what;
        int pos, top, bottom, page, want;
    } cases[] = {
        {"in view", 100, 150, 250, 600, 100},
        {"above the view", 100, 40, 90, 600, 40},
        {"below the view", 0, 650, 700, 600, 100},
        {"partly below", 0, 580, 620, 600, 20},
        {"taller than the page shows its top", 0, 200, 900, 600, 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::ScrollToShow(c.pos, c.top, c.bottom, c.page), c.want) << c.what;
    // The largest position is content minus page, 800 - 700 = 100, and 0 when the content is
    // shorter than the page.
    EXPECT_EQ(ui::ClampScroll(-5, 800, 700), 0);
    EXPECT_EQ(ui::ClampScroll(50, 800, 700), 50);
    EXPECT_EQ(ui::ClampScroll(500, 800, 700), 100);
    EXPECT_EQ(ui::ClampScroll(500, 600, 700), 0);
}

// Two buttons in one row: side by side, the row centred as one and as tall as its tallest
// entry (a shorter one centred in it); what follows comes after the row once.
TEST(VBox, BesideSharesTheRowOfTheEntryBefore) {
    FakeItem label(100, 20), copy(60, 20), renew(50, 36), after(10, 10);
    ui::VBox box;
    box.margins = {16, 10, 16, 12};
    box.spacing = 8;
    box.add(&label);
    box.add(&copy, {100, 28}, {0, 0}, ui::HAlign::Centre);
    // Only the width has a minimum, so the height stays at the natural 36 and makes this the
    // tallest entry of the row.
    box.add(&renew, {90, 0}, {0, 0}, ui::HAlign::Beside);
    box.add(&after);
    // At 144 DPI the row is 150 + 12 + 135 = 297 wide and starts at 24 + (612 - 297) / 2 = 181,
    // the half pixel dropped. It is 54 high from 57, so the 42 high button sits at 57 + 6 = 63.
    struct Case {
        UINT dpi;
        std::vector<RECT> want;
    };
    // 96 dpi: inner 408, row 100 + 8 + 90 = 198 from 16 + 105; 36 high, the copy button's 28 in
    // its middle.
    const Case cases[] = {
        {96, {{16, 10, 424, 30}, {121, 42, 221, 70}, {229, 38, 319, 74}, {16, 82, 424, 92}}},
        {144, {{24, 15, 636, 45}, {181, 63, 331, 105}, {343, 57, 478, 111}, {24, 123, 636, 138}}},
    };
    for (const auto& c : cases) {
        const int scale = static_cast<int>(c.dpi);
        RECT area{0, 0, MulDiv(440, scale, 96), MulDiv(600, scale, 96)};
        auto got = box.compute(area, c.dpi);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(sameRect(got[i], c.want[i]))
                << c.dpi << " dpi, entry " << i << ": " << got[i].left << "," << got[i].top << "," << got[i].right
                << "," << got[i].bottom;
        EXPECT_EQ(box.heightForWidth(area.right, c.dpi), c.want.back().bottom + MulDiv(12, scale, 96));
        // The height through an entry in a shared row ends at the row's bottom, here that of the
        // taller second button.
        EXPECT_EQ(box.heightThrough(&renew, area.right, c.dpi), c.want[2].bottom + MulDiv(12, scale, 96));
    }
    // The row's width, not its widest entry's.
    EXPECT_EQ(box.minWidth(96), 100 + 8 + 90 + 32);
    // Beside as the first entry: a row of its own.
    ui::VBox alone;
    alone.add(&renew, {0, 0}, {0, 0}, ui::HAlign::Beside);
    // No margins and no minimum: the natural 50 by 36, centred in 200, starts at 75.
    auto one = alone.compute(RECT{0, 0, 200, 100}, 96);
    EXPECT_TRUE(sameRect(one[0], RECT{75, 0, 125, 36}));
}

}  // namespace
