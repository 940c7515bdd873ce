#pragma once
// The start-up task (Run's one-shot background task), begun first thing in Run rather than after
// the window. Before it looks after the engine's server it prepares what the window shows (the
// fonts registered, the password, the ID) while the window's thread loads user32 and its
// display driver (about 100 ms under Wine), and the window's thread takes them when it builds
// the window. Its server start writes the locked configuration first, as it always did; the
// window's thread no longer writes it before the window.
//
// Threading: Start, forWindow and footerReady on the UI thread; the task on its own detached
// thread for as long as EnsureServerRunning takes.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"

namespace ui {

class VersionFooter;

class StartupTask {
public:
    struct ForWindow {
        std::string fontFamily;
        base::Result<std::string> password;
        std::string rawID;  // "" while the engine cannot tell it
    };

    static std::shared_ptr<StartupTask> Start();
    // Waits for the task's first part; a password that cannot be provided ends the task there.
    const ForWindow& forWindow();
    // The footer exists: it hears of the engine's deployment (now, or when the task has done it).
    void footerReady(VersionFooter* footer);

private:
    void run();

    std::mutex mu_;
    std::condition_variable ready_;
    bool haveForWindow_ = false;
    ForWindow forWindow_;
    VersionFooter* footer_ = nullptr;
    // 1: the task has ensured the server; 2: the footer is ready. Whichever comes second tells
    // the footer, exactly once.
    std::atomic<int> deployedOrFooter_{0};
};

}  // namespace ui
