#include "ui/refresh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/ui_window.h"
#include "ui/app_model.h"
#include "ui/format.h"
#include "ui/texts.h"

namespace {

engine::FullAccessState serviceState(bool installed) {
    engine::FullAccessState state;
    state.installed = installed;
    return state;
}

struct FakeEngine {
    std::deque<std::string> ids;  // answers of GetID, in order; "" once used up
    bool alive = true;
    int busyRounds = 0;  // rounds during which another task is starting the server
    bool engineThere = true;
    bool online = false;
    bool installed = false;
    bool window = true;
    int ensureCalls = 0;
    int aliveCalls = 0;
    int ensureEngineCalls = 0;
    int getIDCalls = 0;
    std::vector<long long> sleeps;
    std::vector<ui::RefreshResult> delivered;
    std::vector<size_t> deliveryRound;  // the round of each delivery
    // Deliveries made before each call of ensureEngine, ensureServerRunning and fullAccessState.
    std::vector<size_t> deliveredAtEnsureEngine;
    std::vector<size_t> deliveredAtEnsure;
    std::vector<size_t> deliveredAtServiceQuestion;
    std::function<void()> whileAskingService;  // runs while the round asks the service state
    std::function<void(const ui::RefreshResult&)> onDeliver;
    // A clock of its own (ms) that the sleeps move on, and the window's visibility over it:
    // (from, shown) in time order, shown before the first.
    long long now = 0;
    std::vector<std::pair<long long, bool>> visibility;
    std::function<bool(long long)> onlineAt;  // the server over time; `online` when unset
    std::vector<long long> probeTimes;
    std::vector<long long> deliveryTime;

    size_t seenChanges = 0;  // visibility changes the rounds had seen at their last look

    size_t round() const { return sleeps.size(); }
    size_t changesBy(long long t) const {
        size_t n = 0;
        while (n < visibility.size() && visibility[n].first <= t)
            ++n;
        return n;
    }
    bool shownAt(long long t) const {
        bool shown = true;
        for (const auto& [from, s] : visibility)
            if (from <= t)
                shown = s;
        return shown;
    }

    ui::RefreshSources sources() {
        ui::RefreshSources s;
        s.getID = [this] {
            ++getIDCalls;
            if (ids.empty())
                return std::string();
            std::string id = ids.front();
            ids.pop_front();
            return id;
        };
        s.isServerAlive = [this] {
            ++aliveCalls;
            return alive;
        };
        s.ensureServerRunning = [this] {
            ++ensureCalls;
            deliveredAtEnsure.push_back(delivered.size());
        };
        s.serverStartInProgress = [this] { return static_cast<int>(round()) < busyRounds; };
        s.ensureEngine = [this] {
            ++ensureEngineCalls;
            deliveredAtEnsureEngine.push_back(delivered.size());
            return engineThere;
        };
        s.probeServer = [this] {
            probeTimes.push_back(now);
            return onlineAt ? onlineAt(now) : online;
        };
        s.fullAccessState = [this] {
            deliveredAtServiceQuestion.push_back(delivered.size());
            if (whileAskingService)
                whileAskingService();
            return serviceState(installed);
        };
        s.hasWindow = [this] { return window; };
        s.windowShown = [this] {
            seenChanges = changesBy(now);
            return shownAt(now);
        };
        // A show (a change to shown from hidden) after the last windowShown() ends the wait.
        s.sleep = [this](std::chrono::milliseconds d) {
            sleeps.push_back(d.count());
            for (size_t k = seenChanges; k < visibility.size(); ++k) {
                const auto [from, shown] = visibility[k];
                if (from > now + d.count())
                    break;
                if (shown && !(k > 0 ? visibility[k - 1].second : true)) {
                    now = std::max(now, from);
                    seenChanges = k + 1;
                    return;
                }
            }
            now += d.count();
        };
        s.deliver = [this](ui::RefreshResult r) {
            if (onDeliver)
                onDeliver(r);
            delivered.push_back(std::move(r));
            deliveryRound.push_back(round());
            deliveryTime.push_back(now);
        };
        return s;
    }

    // The ID the window holds at the end of each round.
    std::vector<std::string> idAfterEachRound() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < delivered.size(); ++i) {
            if (deliveryRound[i] >= out.size())
                out.resize(deliveryRound[i] + 1);
            out[deliveryRound[i]] = delivered[i].id;
        }
        return out;
    }
};

TEST(RefreshRounds, AnIDOnceSeenIsNeverTakenBack) {
    FakeEngine e;
    // Before the first round, then rounds 0..5.
    e.ids = {"", "", "", "123456789", "", "987654321", ""};
    ui::RunRefreshRounds(e.sources(), 6);
    EXPECT_EQ(e.idAfterEachRound(),
              (std::vector<std::string>{"", "", "123456789", "123456789", "987654321", "987654321"}));
    bool seen = false;
    for (const auto& r : e.delivered) {
        EXPECT_FALSE(seen && r.id.empty()) << "a delivery took the ID back";
        seen = seen || !r.id.empty();
    }
    // Round 0 at once, 1 s while no ID is known, 3 s from the round after the ID appeared.
    EXPECT_EQ(e.sleeps, (std::vector<long long>{1000, 1000, 3000, 3000, 3000}));
}

// A first start: round 0 deploys the engine (or waits for another task that does). The badge
// goes out before the round asks sc or waits for the engine's tree, and the ID the engine then
// tells goes out before the round looks after the server.
TEST(RefreshRounds, BadgeFirstThenTheIDThenTheServer) {
    FakeEngine e;
    e.ids = {"", "123456789"};
    e.alive = false;
    e.online = true;
    ui::RunRefreshRounds(e.sources(), 1);
    // The badge waits neither for sc nor for the engine.
    EXPECT_EQ(e.deliveredAtServiceQuestion, (std::vector<size_t>{1}));
    EXPECT_EQ(e.deliveredAtEnsureEngine, (std::vector<size_t>{1}));
    ASSERT_EQ(e.delivered.size(), 2u);
    EXPECT_TRUE(e.delivered[0].online);
    EXPECT_EQ(e.delivered[0].id, "");
    EXPECT_EQ(e.delivered[1].id, "123456789");
    EXPECT_TRUE(e.delivered[1].online);
    EXPECT_TRUE(e.delivered[1].service.has_value());
    EXPECT_EQ(e.deliveredAtEnsure, (std::vector<size_t>{2}));
    EXPECT_EQ(e.getIDCalls, 2);  // before the rounds and once in round 0
}

// The start-up task runs on the rounds' thread: once, at the end of round 0, after the badge and
// an ID the engine could tell have gone out, in place of that round's own server check; without a
// window too.
TEST(RefreshRounds, TheStartUpCallEndsRoundZero) {
    struct Case {
        const char* name;
        bool window;
        bool alive;
        size_t deliveredBefore;  // hand-overs made before the start-up call
        int ensureCalls;         // the rounds' own server starts, rounds 0..2
    } cases[] = {
        {"a first start: no ID yet, no server", true, false, 2, 2},
        {"a warm start: the server alive", true, true, 2, 0},
        {"no window: no round work, the call all the same", false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine e;
        e.ids = {"", "123456789"};
        e.window = c.window;
        e.alive = c.alive;
        e.online = true;
        std::vector<size_t> startUpAt;  // hand-overs so far at each call
        std::vector<size_t> startUpRound;
        int ensureBeforeStartUp = -1;
        ui::RefreshSources s = e.sources();
        s.startUp = [&] {
            startUpAt.push_back(e.delivered.size());
            startUpRound.push_back(e.round());
            ensureBeforeStartUp = e.ensureCalls;
        };
        ui::RunRefreshRounds(s, 3);
        EXPECT_EQ(startUpAt, (std::vector<size_t>{c.deliveredBefore}));
        EXPECT_EQ(startUpRound, (std::vector<size_t>{0}));
        EXPECT_EQ(ensureBeforeStartUp, 0);
        EXPECT_EQ(e.ensureCalls, c.ensureCalls);
        if (c.window) {
            ASSERT_GE(e.delivered.size(), 2u);
            EXPECT_TRUE(e.delivered[0].online);
            EXPECT_EQ(e.delivered[1].id, "123456789");
        }
    }
}

TEST(RefreshRounds, AServerStartUnderWayOnAnotherTaskIsLeftToIt) {
    FakeEngine e;
    e.alive = false;
    e.busyRounds = 2;
    e.ids = {"", "", "123456789"};
    ui::RunRefreshRounds(e.sources(), 3);
    // Rounds 0 and 1 neither wait for the lock nor ask for the server (a PowerShell query).
    EXPECT_EQ(e.ensureCalls, 1);
    EXPECT_EQ(e.aliveCalls, 1);
    EXPECT_EQ(e.idAfterEachRound(), (std::vector<std::string>{"", "123456789", "123456789"}));
}

TEST(RefreshRounds, TheEngineTreeIsLookedAfterOnlyWhileNoIDIsKnown) {
    struct Case {
        const char* name;
        std::deque<std::string> ids;
        bool engineThere;
        int ensureEngineCalls, ensureCalls;
    } cases[] = {
        {"ID cached before the rounds", {"123456789"}, true, 0, 3},
        {"ID told in round 1", {"", "", "123456789"}, true, 2, 3},
        // EnsureServerRunning would stop at the same step: it is not called.
        {"engine cannot be deployed", {}, false, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine e;
        e.ids = c.ids;
        e.engineThere = c.engineThere;
        e.alive = false;
        ui::RunRefreshRounds(e.sources(), 3);
        EXPECT_EQ(e.ensureEngineCalls, c.ensureEngineCalls);
        EXPECT_EQ(e.ensureCalls, c.ensureCalls);
        EXPECT_EQ(e.idAfterEachRound().size(), 3u);
    }
}

TEST(RefreshRounds, IDFromBeforeTheFirstRoundCountsAndSlowsThePolling) {
    FakeEngine e;
    e.ids = {"111122223"};
    ui::RunRefreshRounds(e.sources(), 3);
    ASSERT_EQ(e.idAfterEachRound().size(), 3u);
    for (const auto& r : e.delivered)
        EXPECT_EQ(r.id, "111122223");
    EXPECT_EQ(e.sleeps, (std::vector<long long>{3000, 3000}));
}

TEST(RefreshRounds, WithoutAnIDPollsEverySecondForTwentyRounds) {
    FakeEngine e;
    ui::RunRefreshRounds(e.sources(), 24);
    ASSERT_EQ(e.sleeps.size(), 23u);
    for (size_t i = 0; i < e.sleeps.size(); ++i)
        EXPECT_EQ(e.sleeps[i], i + 1 < 20 ? 1000 : 3000) << "before round " << i + 1;
    // One question per round: an engine that hangs costs a round one time-out, not two.
    EXPECT_EQ(e.getIDCalls, 25);
}

TEST(RefreshRounds, ServerRestartProbeAndServiceStateTravelWithTheRound) {
    FakeEngine e;
    e.alive = false;
    e.online = true;
    e.installed = true;
    ui::RunRefreshRounds(e.sources(), 2);
    EXPECT_EQ(e.ensureCalls, 2);
    // Each round hands over twice: the badge at once, then with the service state.
    ASSERT_EQ(e.delivered.size(), 4u);
    for (const auto& r : e.delivered)
        EXPECT_TRUE(r.online);
    EXPECT_EQ(e.deliveryRound, (std::vector<size_t>{0, 0, 1, 1}));
    EXPECT_FALSE(e.delivered[0].service.has_value());
    ASSERT_TRUE(e.delivered[1].service.has_value());
    EXPECT_TRUE(e.delivered[1].service->state.installed);
    ASSERT_TRUE(e.delivered[3].service.has_value());
    EXPECT_GT(e.delivered[3].service->askedAt, e.delivered[1].service->askedAt);

    FakeEngine up;
    ui::RunRefreshRounds(up.sources(), 2);
    EXPECT_EQ(up.ensureCalls, 0);
    ASSERT_EQ(up.delivered.size(), 4u);
    EXPECT_FALSE(up.delivered[3].online);
    ASSERT_TRUE(up.delivered[3].service.has_value());
    EXPECT_FALSE(up.delivered[3].service->state.installed);
}

TEST(RefreshRounds, NoWindowNoWorkButTheClockRuns) {
    FakeEngine e;
    e.window = false;
    ui::RunRefreshRounds(e.sources(), 3);
    EXPECT_TRUE(e.delivered.empty());
    EXPECT_EQ(e.getIDCalls, 1);  // only the one before the first round
    EXPECT_EQ(e.sleeps.size(), 2u);
}

// A window hidden in the tray: the rounds go on (the ID, the server, the service state) but send
// nothing to the rendezvous server, and showing the window probes at once rather than a period
// later. The rounds keep their periods; only the wait that showing the window ends is shorter.
TEST(RefreshRounds, HiddenRoundsSendNothingAndShowingTheWindowProbesAtOnce) {
    struct Case {
        const char* name;
        std::deque<std::string> ids;
        std::vector<std::pair<long long, bool>> visibility;
        int rounds;
        std::vector<long long> probes;
    } cases[] = {
        // 3 s rounds: 0..9 s shown, 12..69 s hidden (20 rounds), shown at 70 s.
        {"ID known", {"123456789"}, {{10000, false}, {70000, true}}, 28, {0, 3000, 6000, 9000, 70000, 73000, 76000, 79000}},
        // 1 s rounds for 20 rounds, then 3 s: shown at 38.5 s, between the rounds of 37 s and 40 s.
        {"no ID yet", {}, {{2500, false}, {38500, true}}, 28, {0, 1000, 2000, 38500, 41500}},
        {"hidden from the start", {"123456789"}, {{0, false}, {4000, true}}, 4, {4000, 7000}},
        // Hidden and shown again while the loop waited after a round that probed.
        {"hidden within one wait", {"123456789"}, {{4000, false}, {5000, true}}, 4, {0, 3000, 5000, 8000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine e;
        e.ids = c.ids;
        e.alive = false;
        e.visibility = c.visibility;
        // The server goes away while the window is hidden.
        e.onlineAt = [](long long t) { return t < 30000; };
        ui::RunRefreshRounds(e.sources(), c.rounds);
        EXPECT_EQ(e.probeTimes, c.probes);

        // Every round still looks after the server and asks the service state.
        EXPECT_EQ(e.ensureCalls, c.rounds);
        EXPECT_EQ(e.deliveredAtServiceQuestion.size(), static_cast<size_t>(c.rounds));
        // The same periods as a window that is never hidden.
        FakeEngine always;
        always.ids = c.ids;
        ui::RunRefreshRounds(always.sources(), c.rounds);
        EXPECT_EQ(e.sleeps, always.sleeps);

        // Hidden rounds hand over the last probe's answer once per round, with the service state;
        // the first hand-over after the window shows carries a fresh probe.
        bool probedBefore = false, lastOnline = false;
        size_t probe = 0;
        for (size_t i = 0; i < e.delivered.size(); ++i) {
            const bool shown = e.shownAt(e.deliveryTime[i]);
            if (!shown) {
                EXPECT_TRUE(e.delivered[i].service.has_value()) << "delivery " << i;
                if (probedBefore) {
                    EXPECT_EQ(e.delivered[i].online, lastOnline) << "delivery " << i;
                }
            } else if (!e.delivered[i].service) {
                ASSERT_LT(probe, e.probeTimes.size());
                EXPECT_EQ(e.delivered[i].online, e.onlineAt(e.probeTimes[probe++])) << "delivery " << i;
                probedBefore = true;
                lastOnline = e.delivered[i].online;
            }
        }
        EXPECT_EQ(probe, e.probeTimes.size());
    }
}

// Shown while a hidden round is still at work (after it decided not to probe): the next round
// starts as that one ends, and probes.
TEST(RefreshRounds, ShownDuringAHiddenRoundProbesAsTheRoundEnds) {
    FakeEngine e;
    e.ids = {"123456789"};
    e.visibility = {{0, false}};
    int asked = 0;
    e.whileAskingService = [&] {
        if (++asked == 3)  // round 2, at 6 s
            e.visibility.push_back({e.now, true});
    };
    ui::RunRefreshRounds(e.sources(), 5);
    EXPECT_EQ(e.probeTimes, (std::vector<long long>{6000, 9000}));
}

// The UI side against real controls of a real (hidden) window.
TEST(ApplyRefresh, LabelsFollowTheRound) {
    std::string err;
    auto w = testsupport::MakeTestWindow(&err);
    ASSERT_TRUE(w) << err;
    ui::appModel m;
    m.mw = w.get();
    m.password = "Ab3dE5gH";
    m.idLabel = w->addLabel(w.get(), ui::initialIDText(""), ui::FontStyle{36, true}, ui::idGreen, true);
    m.passLabel = w->addLabel(w.get(), "", ui::FontStyle{14, true}, ui::mutedColor);
    m.badgeLabel = w->addBadge(w.get(), ui::texts::kBadgeConnecting, ui::FontStyle{12, true}, ui::offlineRed);
    m.installBtn = w->addButton(w.get(), "", ui::FontStyle{10, true}, SIZE{0, 38}, ui::HAlign::Stretch, true);

    ui::applyRefresh(m, ui::RefreshResult{"", false, ui::ServiceAnswer{serviceState(false), 0}});
    EXPECT_EQ(m.idLabel->text(), ui::texts::kPreparingText);
    EXPECT_EQ(m.idLabel->color(), ui::mutedColor);
    EXPECT_EQ(m.passLabel->text(), "Ab3dE5gH");
    EXPECT_EQ(m.passLabel->color(), ui::titleColor);
    EXPECT_EQ(m.badgeLabel->text(), ui::texts::kBadgeOffline);
    EXPECT_EQ(m.badgeLabel->color(), ui::offlineRed);
    EXPECT_FALSE(m.online);
    const std::string captionMissing = m.installBtn->text();

    ui::applyRefresh(m, ui::RefreshResult{"123456789", true, ui::ServiceAnswer{serviceState(true), 0}});
    EXPECT_EQ(m.rawID, "123456789");
    EXPECT_EQ(m.idLabel->text(), ui::formatIDGroups("123456789"));
    EXPECT_EQ(m.idLabel->color(), ui::idGreen);
    EXPECT_EQ(m.badgeLabel->text(), ui::texts::kBadgeOnline);
    EXPECT_EQ(m.badgeLabel->color(), ui::onlineGreen);
    EXPECT_TRUE(m.online);
    EXPECT_NE(m.installBtn->text(), captionMissing);
    EXPECT_EQ(m.installBtn->background(), std::optional<COLORREF>(ui::installYellow));

    ui::applyRefresh(m, ui::RefreshResult{"123456789", false, ui::ServiceAnswer{serviceState(true), 0}});
    EXPECT_EQ(m.badgeLabel->text(), ui::texts::kBadgeOffline);
    EXPECT_EQ(m.badgeLabel->color(), ui::offlineRed);
}

// An install or uninstall that ends while a round is asking the service state: its end shows
// the new state at once, and the round's answer, asked before, arrives after it. That answer is
// dropped; one asked after the end is shown (a change made by other means still shows within
// a round).
TEST(ApplyRefresh, ServiceAnswerAskedBeforeAnInstallEndedIsDropped) {
    std::string err;
    auto w = testsupport::MakeTestWindow(&err);
    ASSERT_TRUE(w) << err;
    struct Case {
        const char* name;
        bool installedAfter;
    } cases[] = {{"install ends", true}, {"uninstall ends", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::appModel m;
        m.mw = w.get();
        m.installBtn = w->addButton(w.get(), "", ui::FontStyle{10, true}, SIZE{0, 38}, ui::HAlign::Stretch, true);
        // The click: busy, with the state before the run.
        m.installBusy = true;
        m.refreshInstallBtnWith(serviceState(!c.installedAfter));
        const std::string idle = ui::installText(c.installedAfter);

        FakeEngine e;
        e.installed = !c.installedAfter;  // the answer the round gets: the state before the end
        bool ended = false;
        e.whileAskingService = [&] {
            // The task's hand-back on the UI thread, as onInstallClicked posts it.
            m.installBusy = false;
            m.refreshInstallBtnWith(serviceState(c.installedAfter));
            ended = true;
            e.whileAskingService = nullptr;
        };
        std::vector<std::string> captions;  // after each hand-over that follows the end
        e.onDeliver = [&](const ui::RefreshResult& r) {
            ui::applyRefresh(m, r);
            if (ended)
                captions.push_back(m.installBtn->text());
        };
        ui::RunRefreshRounds(e.sources(), 1);
        ASSERT_FALSE(captions.empty());
        for (const auto& caption : captions)
            EXPECT_EQ(caption, idle);
        EXPECT_TRUE(m.installBtn->enabled());

        // The next round asks after the end: the service changed by other means since.
        e.installed = !c.installedAfter;
        ui::RunRefreshRounds(e.sources(), 1);
        EXPECT_EQ(m.installBtn->text(), ui::installText(!c.installedAfter));
    }
}

}  // namespace
