// The refresh loop wired to the engine. Kept apart from refresh.cpp so tests drive the rounds
// without an engine.
//
// Threading: runs on its own detached thread for the process's life; the start-up call runs
// on it too, in round 0.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "base/handles.h"
#include "engine/engine.h"
#include "ui/app_model.h"
#include "ui/refresh.h"
#include "ui/ui_thread.h"
#include "ui/window_shown.h"

namespace ui {

namespace {

// A clock the tests move: TAVIK_TEST_ROUNDS names two events the test made, "<name>-tick" (set by
// the test: the round's period has passed) and "<name>-done" (set here as each round ends). A
// normal start has no such variable and each wait lasts the round's period.
struct TestRounds {
    base::UniqueHandle tick, done;
};

std::shared_ptr<TestRounds> openTestRounds() {
    wchar_t name[128] = {};
    const DWORD n = GetEnvironmentVariableW(L"TAVIK_TEST_ROUNDS", name, 128);
    if (n == 0 || n >= 128)
        return nullptr;
    auto rounds = std::make_shared<TestRounds>();
    rounds->tick.reset(OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, (std::wstring(name) + L"-tick").c_str()));
    rounds->done.reset(OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, (std::wstring(name) + L"-done").c_str()));
    if (!rounds->tick || !rounds->done)
        return nullptr;
    return rounds;
}

}  // namespace

void appModel::refreshLoop(std::function<void()> startUp) {
    RefreshSources s;
    s.startUp = std::move(startUp);
    s.getID = engine::GetID;
    s.isServerAlive = engine::IsServerAlive;
    s.ensureServerRunning = [this] { ensureServerRunning(); };
    s.serverStartInProgress = engine::ServerStartInProgress;
    // The deployment lock holds this apart from another task's extraction (a new password's
    // server start): whichever comes second finds the stamp and extracts nothing.
    s.ensureEngine = [] { return !engine::EnsureExtracted().failed(); };
    s.probeServer = engine::ProbeServer;
    s.fullAccessState = engine::GetFullAccessState;
    // mw is set before this task starts and never changes afterwards.
    s.hasWindow = [this] { return mw != nullptr; };
    // shown is made before this task starts and lives as long as the window; without it
    // (no event could be made) every round probes, as if the window were always shown.
    s.windowShown = [this] { return !shown || shown->shownNow(); };
    std::shared_ptr<TestRounds> testRounds = openTestRounds();
    // A round's wait begins as the round before it ends.
    s.sleep = [this, testRounds](std::chrono::milliseconds d) {
        HANDLE tick = testRounds ? testRounds->tick.get() : nullptr;
        if (testRounds)
            SetEvent(testRounds->done.get());
        if (shown)
            shown->sleep(d, tick);
        else if (tick)
            WaitForSingleObject(tick, static_cast<DWORD>(d.count()));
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
