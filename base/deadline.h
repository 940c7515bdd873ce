#pragma once
// How long is left before a point in time, asked by every bounded wait. The clock is the tick
// count (GetTickCount64, milliseconds since boot): steady, and it never wraps, so a deadline can
// also be handed on as a plain tick count (a message loop's wait, 0 there meaning none).

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

namespace base {

class Deadline {
public:
    // `wait` from now (or from the tick `now`). A wait of 0 or less has passed already; one
    // beyond the tick count's range ends at its end instead of wrapping.
    static Deadline after(std::chrono::milliseconds wait) { return after(wait, GetTickCount64()); }
    static Deadline after(std::chrono::milliseconds wait, ULONGLONG now) {
        const int64_t ms = wait.count();
        if (ms <= 0)
            return Deadline(now);
        const ULONGLONG room = std::numeric_limits<ULONGLONG>::max() - now;
        return Deadline(now + std::min<ULONGLONG>(static_cast<ULONGLONG>(ms), room));
    }
    static Deadline atTick(ULONGLONG tick) { return Deadline(tick); }

    ULONGLONG tick() const { return tick_; }

    // What is left as a Win32 wait: 0 once passed, and never INFINITE, which would wait for ever
    // (a longer rest is clamped to INFINITE - 1).
    DWORD remainingMs() const { return remainingMs(GetTickCount64()); }
    DWORD remainingMs(ULONGLONG now) const {
        if (now >= tick_)
            return 0;
        return static_cast<DWORD>(std::min<ULONGLONG>(tick_ - now, INFINITE - 1));
    }
    // The same unclamped, 0 once passed.
    std::chrono::milliseconds remaining() const { return remaining(GetTickCount64()); }
    std::chrono::milliseconds remaining(ULONGLONG now) const {
        if (now >= tick_)
            return std::chrono::milliseconds(0);
        const ULONGLONG left = tick_ - now;
        const auto most = static_cast<ULONGLONG>(std::numeric_limits<int64_t>::max());
        return std::chrono::milliseconds(static_cast<int64_t>(std::min(left, most)));
    }
    // Passed exactly when remainingMs() is 0.
    bool expired() const { return expired(GetTickCount64()); }
    bool expired(ULONGLONG now) const { return now >= tick_; }

private:
    explicit Deadline(ULONGLONG tick) : tick_(tick) {}
    ULONGLONG tick_;
};

}  // namespace base
