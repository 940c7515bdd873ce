// The refresh loop wired to the engine. Kept apart from refresh.cpp so tests drive the rounds
// without an engine.
//
// Threading: runs on its own detached thread for the process's life.

#include <thread>

#include "engine/engine.h"
#include "ui/app_model.h"
#include "ui/refresh.h"
#include "ui/ui_thread.h"
#include "ui/window_shown.h"

namespace ui {

void appModel::refreshLoop() {
    RefreshSources s;
    s.getID = engine::GetID;
    s.isServerAlive = engine::IsServerAlive;
    s.ensureServerRunning = [this] { ensureServerRunning(); };
    s.serverStartInProgress = engine::ServerStartInProgress;
    // The deployment lock holds this apart from the start-up task's extraction: whichever comes
    // second finds the stamp and extracts nothing.
    s.ensureEngine = [] { return !engine::EnsureExtracted().failed(); };
    s.probeServer = engine::ProbeServer;
    s.fullAccessState = engine::GetFullAccessState;
    // mw is set before this task starts and never changes afterwards.
    s.hasWindow = [this] { return mw != nullptr; };
    // shown is made before this task starts and lives as long as the window; without it
    // (no event could be made) every round probes, as if the window were always shown.
    s.windowShown = [this] { return !shown || shown->shownNow(); };
    s.sleep = [this](std::chrono::milliseconds d) {
        if (shown)
            shown->sleep(d);
        else
            std::this_thread::sleep_for(d);
    };
    s.deliver = [this](RefreshResult r) {
        // A failed post drops this round; the next one brings the same state.
        (void)RunOnUi([this, r = std::move(r)] { applyRefresh(*this, r); });
    };
    RunRefreshRounds(s, -1);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace ui
