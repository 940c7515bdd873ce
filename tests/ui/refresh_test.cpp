#include "ui/refresh.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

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

    size_t round() const { return sleeps.size(); }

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
        s.probeServer = [this] { return online; };
        s.fullAccessState = [this] {
            deliveredAtServiceQuestion.push_back(delivered.size());
            if (whileAskingService)
                whileAskingService();
            return serviceState(installed);
        };
        s.hasWindow = [this] { return window; };
        s.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d.count()); };
        s.deliver = [this](ui::RefreshResult r) {
            if (onDeliver)
                onDeliver(r);
            delivered.push_back(std::move(r));
            deliveryRound.push_back(round());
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

// A first start: the start-up task deploys the engine and starts the server while round 0
// runs. The badge goes out before the round asks sc or waits for the engine's tree, and the ID
// the engine then tells goes out before the round looks after the server.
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

// The UI side against real controls of a real (hidden) window.
TEST(ApplyRefresh, LabelsFollowTheRound) {
    std::string err;
    auto w = ui::MainWindow::Create("t", "Vazirmatn", SIZE{420, 580}, SIZE{440, 620}, &err);
    ASSERT_TRUE(w) << err;
    ui::appModel m;
    m.mw = w.get();
    m.password = "Ab3dE5gH";
    m.idLabel = w->addLabel(w.get(), ui::initialIDText(""), ui::FontStyle{36, true}, ui::idGreen, true);
    m.passLabel = w->addLabel(w.get(), "", ui::FontStyle{14, true}, ui::mutedColor);
    m.badgeLabel = w->addLabel(w.get(), ui::texts::kBadgeConnecting, ui::FontStyle{12, true}, ui::offlineRed);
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
    auto w = ui::MainWindow::Create("t", "Vazirmatn", SIZE{420, 580}, SIZE{440, 620}, &err);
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
