#include "ui/ui_thread.h"

#include <commctrl.h>

#include <atomic>
#include <vector>

#include "ui/messages.h"

namespace ui {

bool CallQueue::post(std::function<void()> fn) {
    uint64_t seq;
    {
        std::lock_guard<std::mutex> lock(mu_);
        seq = nextSeq_++;
        queue_.push_back(Entry{seq, std::move(fn)});
    }
    if (wake_ && wake_())
        return true;
    std::function<void()> orphan;  // destroyed outside the lock: its captures may post again
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (it->seq == seq) {
                orphan = std::move(it->fn);
                queue_.erase(it);
                break;
            }
        }
    }
    return false;
}

size_t CallQueue::drain() {
    std::deque<Entry> batch;
    {
        std::lock_guard<std::mutex> lock(mu_);
        batch.swap(queue_);
    }
    // Closures queued while these run wait for their own wake-up.
    for (auto& e : batch)
        if (e.fn)
            e.fn();
    return batch.size();
}

size_t CallQueue::pending() const {
    std::lock_guard<std::mutex> lock(mu_);
    return queue_.size();
}

namespace {

std::atomic<HWND> gTarget{nullptr};

CallQueue& processQueue() {
    // Never destroyed: detached background tasks may still post while the process ends.
    static CallQueue* q = new CallQueue([] {
        HWND target = gTarget.load();
        return target != nullptr && PostMessageW(target, kMsgRunOnUi, 0, 0) != FALSE;
    });
    return *q;
}

// The target answers the wake-up itself, whatever window it is: the facility is no concern of
// the window's own procedure.
LRESULT CALLBACK answerWakeUp(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
    if (msg == kMsgRunOnUi) {
        DrainUiQueue();
        return 0;
    }
    if (msg == WM_NCDESTROY)
        RemoveWindowSubclass(hwnd, &answerWakeUp, 1);
    return DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace

void SetUiTarget(HWND target) {
    const HWND before = gTarget.exchange(target);
    if (before == target)
        return;
    if (before)
        RemoveWindowSubclass(before, &answerWakeUp, 1);
    if (target)
        SetWindowSubclass(target, &answerWakeUp, 1, 0);
}

bool RunOnUi(std::function<void()> fn) { return processQueue().post(std::move(fn)); }

void DrainUiQueue() { processQueue().drain(); }

}  // namespace ui
