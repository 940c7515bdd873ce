#pragma once
// The status refresh loop's rounds, with the engine calls passed in so tests can drive them.
//
// Threading: RunRefreshRounds runs on its own background thread; applyRefresh on the UI thread.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "ui/install_button.h"

namespace ui {

struct appModel;

struct RefreshResult {
    std::string id;  // the last ID seen, "" while none
    bool online = false;
    // Asked by the task so the UI thread never waits for sc; none in a round's first hand-over.
    std::optional<ServiceAnswer> service;
};

struct RefreshSources {
    std::function<std::string()> getID;
    std::function<bool()> isServerAlive;
    std::function<void()> ensureServerRunning;
    // True while another task is inside EnsureServerRunning (a new password's task).
    std::function<bool()> serverStartInProgress;
    // Puts the engine's tree in place, or waits for another task that is doing it; false when
    // the engine is not there afterwards.
    std::function<bool()> ensureEngine;
    std::function<bool()> probeServer;
    std::function<engine::FullAccessState()> fullAccessState;
    std::function<bool()> hasWindow;
    // Whether the window is shown now. The badge is the probe's only reader: a round while the
    // window is hidden (in the tray) sends nothing to the rendezvous server.
    std::function<bool()> windowShown;
    // Waits a round's period, or less: a show of the window after windowShown() last answered
    // (the tray's click or menu, a second start) ends the wait, so the badge is probed as soon
    // as it can be seen.
    std::function<void(std::chrono::milliseconds)> sleep;
    // Hands a round's result to the UI thread; must not wait for it.
    std::function<void(RefreshResult)> deliver;
    // The start-up call (the server looked after once, whatever its state), made once at the end
    // of round 0, after the round's hand-overs; may be empty. It runs on the rounds' thread
    // rather than a task of its own: under Wine a thread costs about 1 MB for as long as it
    // lives, and one that has ended until the next one ends.
    std::function<void()> startUp;
};

// Runs rounds 0 .. rounds-1, or without end when rounds is negative.
void RunRefreshRounds(const RefreshSources& s, int rounds);

// The UI side of a round: texts and colours of the ID, password and badge labels, and the
// button when the result carries a service answer.
void applyRefresh(appModel& m, const RefreshResult& r);

}  // namespace ui
