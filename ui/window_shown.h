#pragma once
// Whether the main window is shown, for the refresh loop's thread, and a sleep that a show of
// the window ends: while it is hidden in the tray the loop sends nothing to the rendezvous
// server, and once it is shown again the loop probes at once.
//
// Threading: Follow and the destructor on the UI thread; shown, shownNow and sleep on any thread.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "base/handles.h"

namespace ui {

class MainWindow;

class WindowShown {
public:
    // Follows the window's visibility from now on (its current state first). Call it before the
    // window is first shown. Null when no event can be made.
    static std::unique_ptr<WindowShown> Follow(MainWindow& w);
    // The window stops reporting to it.
    ~WindowShown();
    WindowShown(const WindowShown&) = delete;
    WindowShown& operator=(const WindowShown&) = delete;

    bool shown() const { return shown_.load(); }
    // shown(), and from now on the next show of the window (after a hide) ends a sleep.
    bool shownNow();
    // Waits limit, or less: returns at a show of the window that came after the last shownNow()
    // (at once when one came already), or when alsoEnds (an event; may be null) is set.
    void sleep(std::chrono::milliseconds limit, HANDLE alsoEnds = nullptr) const;

private:
    WindowShown() = default;
    void set(bool shown);

    MainWindow* window_ = nullptr;
    std::atomic<bool> shown_{false};
    base::UniqueHandle shownAgain_;  // auto-reset: set at each hidden-to-shown change
};

}  // namespace ui
