#include "ui/layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Fixed natural size; height grows when squeezed below the natural width, as wrapping text does.
struct FakeItem : ui::LayoutItem {
    int w, h;
    RECT placed{};
    FakeItem(int w_, int h_) : w(w_), h(h_) {}
    int preferredWidth(UINT dpi) override { return MulDiv(w, static_cast<int>(dpi), 96); }
    int heightForWidth(int width, UINT dpi) override {
        int pw = preferredWidth(dpi), ph = MulDiv(h, static_cast<int>(dpi), 96);
        return width >= pw ? ph : ph * ((pw + width - 1) / width);
    }
    void place(const RECT& r) override { placed = r; }
};

bool sameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(VBox, MarginsSpacingAlignmentAndLimits) {
    FakeItem logo(50, 50), label(100, 20), button(60, 20), wide(300, 40);
    ui::VBox box;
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
    const Case cases[] = {
        {96, {{176, 10, 264, 98}, {16, 106, 424, 126}, {170, 134, 270, 162}, {16, 170, 424, 200}}},
        // 144 DPI: every unit scaled by 1.5, the natural sizes too.
        {144, {{264, 15, 396, 147}, {24, 159, 636, 189}, {255, 201, 405, 243}, {24, 255, 636, 300}}},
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
    }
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
    auto got = box.compute(RECT{0, 0, 200, 300}, 96);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].bottom - got[1].top, 40);  // 400 wide text in 200: two lines
    EXPECT_EQ(got[3].bottom, 300);              // footer pinned to the bottom
    EXPECT_EQ(got[3].top, 290);
    // Not enough room: no negative spacer, entries keep their heights.
    auto tight = box.compute(RECT{0, 0, 200, 50}, 96);
    EXPECT_EQ(tight[2].bottom - tight[2].top, 0);
    EXPECT_EQ(tight[3].bottom - tight[3].top, 10);
    EXPECT_EQ(box.minWidth(96), 0);
}

}  // namespace
