#pragma once
// The status refresh loop's rounds, with the engine calls passed in so tests can drive them.
//
// Threading: RunRefreshRounds runs on its own background thread; applyRefresh on the UI thread.

#include <chrono>
#include <functional>
#include <string>

namespace ui {

struct appModel;

struct RefreshResult {
    std::string id;  // the last ID seen, "" while none
    bool online = false;
    bool installed = false;  // asked by the task so the UI thread never waits for sc
};

struct RefreshSources {
    std::function<std::string()> getID;
    std::function<bool()> isServerAlive;
    std::function<void()> ensureServerRunning;
    std::function<bool()> probeServer;
    std::function<bool()> isInstalled;
    std::function<bool()> hasWindow;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Hands a round's result to the UI thread; must not wait for it.
    std::function<void(RefreshResult)> deliver;
};

// Runs rounds 0 .. rounds-1, or without end when rounds is negative.
void RunRefreshRounds(const RefreshSources& s, int rounds);

// The UI side of a round: texts and colours of the ID, password and badge labels, the button.
void applyRefresh(appModel& m, const RefreshResult& r);

}  // namespace ui
