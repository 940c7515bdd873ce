/*
 * Checks how a deadline turns a start tick and a wait into the time left, as a DWORD for Windows
 * waits and as a count of milliseconds. The table test passes in both the start and the current
 * tick, so its results don't depend on the clock. The second test uses the real tick count and can
 * therefore only check bounds around it.
 */
#include "base/deadline.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using std::chrono::milliseconds;
constexpr ULONGLONG kStart = 1'000'000;
constexpr ULONGLONG kTickMax = std::numeric_limits<ULONGLONG>::max();

TEST(Deadline, LeavesWhatIsLeftZeroOncePassedAndNeverInfinite) {
    struct Case {
        const char* why;
        milliseconds wait;
        ULONGLONG from;
        ULONGLONG now;
        DWORD wantMs;
        // Kept apart from wantMs because only the DWORD is clamped: a wait of 4294967295 ms gives
        // 4294967294 there and 4294967295 here.
        int64_t wantLeft;
    } cases[] = {
        {"a wait of 0 has passed at once", milliseconds(0), kStart, kStart, 0, 0},
        {"a negative wait has passed, never wraps to a long one", milliseconds(-5), kStart, kStart, 0, 0},
        {"the last millisecond before it", milliseconds(1000), kStart, kStart + 999, 1, 1},
        {"at the deadline itself it has passed", milliseconds(1000), kStart, kStart + 1000, 0, 0},
        {"long after it has passed", milliseconds(1000), kStart, kStart + 50'000, 0, 0},
        {"far: an hour, to the millisecond", milliseconds(3'600'000), kStart, kStart, 3'600'000, 3'600'000},
        {"the longest finite wait exactly", milliseconds(INFINITE - 1), kStart, kStart, INFINITE - 1, INFINITE - 1},
        {"one more is clamped, not INFINITE", milliseconds(INFINITE), kStart, kStart, INFINITE - 1, INFINITE},
        {"sixty days is clamped for a wait, kept for remaining()", milliseconds(60LL * 24 * 3600 * 1000), kStart,
         kStart, INFINITE - 1, 60LL * 24 * 3600 * 1000},
        {"beyond the tick count's range ends at its end", milliseconds::max(), kTickMax - 10, kTickMax - 10, 10, 10},
    };
    for (const auto& c : cases) {
        const base::Deadline d = base::Deadline::after(c.wait, c.from);
        EXPECT_EQ(d.remainingMs(c.now), c.wantMs) << c.why;
        EXPECT_EQ(d.remaining(c.now).count(), c.wantLeft) << c.why;
        EXPECT_EQ(d.expired(c.now), c.wantMs == 0) << c.why;
    }
}

TEST(Deadline, AfterCountsFromTheTickCountAndHandsItOn) {
    const ULONGLONG before = GetTickCount64();
    const base::Deadline d = base::Deadline::after(milliseconds(600'000));
    // The deadline read its own start tick between `before` and this reading, so the two bounds
    // hold even if the thread was held up in between.
    const ULONGLONG after = GetTickCount64();
    EXPECT_GE(d.tick(), before + 600'000);
    EXPECT_LE(d.tick(), after + 600'000);
    EXPECT_FALSE(d.expired());
    EXPECT_LE(d.remainingMs(), 600'000u);
    EXPECT_GT(d.remainingMs(), 0u);
    // Both sides get the same tick, so time passing between the two calls cannot make them differ.
    EXPECT_EQ(base::Deadline::atTick(d.tick()).remainingMs(after), d.remainingMs(after));
    EXPECT_TRUE(base::Deadline::after(milliseconds(0)).expired());
}

}  // namespace
