#pragma once
// Call-on-UI-thread: background tasks hand closures to the UI thread and never wait for them.
// A plain queue drained on the UI thread after a PostMessageW wake-up to a window of ours
// (never PostThreadMessage: modal loops, e.g. a menu or a window being dragged, drop those).
//
// Threading: post() and RunOnUi() from any thread; drain() and SetUiTarget() on the UI thread.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace ui {

// The longest the UI thread waits for a child process (an engine that does not answer): the
// window must come up, and stay responsive; the background tasks ask again with their own bound.
inline constexpr std::chrono::milliseconds kUiChildWait{3000};

class CallQueue {
public:
    // wake() asks for drain() to run on the UI thread; false when the wake-up could not be sent.
    explicit CallQueue(std::function<bool()> wake) : wake_(std::move(wake)) {}
    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    // Queues fn and wakes the UI thread. When the wake-up fails, fn is taken out again and
    // destroyed here (unless a drain already ran it) and post() returns false.
    bool post(std::function<void()> fn);
    // Runs every closure queued so far, in order; returns how many ran.
    size_t drain();
    size_t pending() const;

private:
    struct Entry {
        uint64_t seq;
        std::function<void()> fn;
    };
    std::function<bool()> wake_;
    mutable std::mutex mu_;
    std::deque<Entry> queue_;
    uint64_t nextSeq_ = 0;
};

// The process's facility, bound to one window of ours, which from then on answers kMsgRunOnUi by
// calling DrainUiQueue() (SetUiTarget subclasses it). With no target bound, RunOnUi() returns
// false and frees the closure.
void SetUiTarget(HWND target);
bool RunOnUi(std::function<void()> fn);
void DrainUiQueue();

}  // namespace ui
