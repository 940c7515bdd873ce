#include "ui/refresh.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "ui/app_model.h"
#include "ui/format.h"
#include "ui/texts.h"

namespace {

struct FakeEngine {
    std::deque<std::string> ids;  // answers of GetID, in order; "" once used up
    bool alive = true;
    bool online = false;
    bool installed = false;
    bool window = true;
    int ensureCalls = 0;
    int getIDCalls = 0;
    std::vector<long long> sleeps;
    std::vector<ui::RefreshResult> delivered;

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
        s.isServerAlive = [this] { return alive; };
        s.ensureServerRunning = [this] { ++ensureCalls; };
        s.probeServer = [this] { return online; };
        s.isInstalled = [this] { return installed; };
        s.hasWindow = [this] { return window; };
        s.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d.count()); };
        s.deliver = [this](ui::RefreshResult r) { delivered.push_back(std::move(r)); };
        return s;
    }
};

TEST(RefreshRounds, AnIDOnceSeenIsNeverTakenBack) {
    FakeEngine e;
    // Before the first round, then rounds 0..5.
    e.ids = {"", "", "", "123456789", "", "987654321", ""};
    ui::RunRefreshRounds(e.sources(), 6);
    std::vector<std::string> got;
    for (const auto& r : e.delivered)
        got.push_back(r.id);
    EXPECT_EQ(got, (std::vector<std::string>{"", "", "123456789", "123456789", "987654321", "987654321"}));
    // Round 0 at once, 1 s while no ID is known, 3 s from the round after the ID appeared.
    EXPECT_EQ(e.sleeps, (std::vector<long long>{1000, 1000, 3000, 3000, 3000}));
}

TEST(RefreshRounds, IDFromBeforeTheFirstRoundCountsAndSlowsThePolling) {
    FakeEngine e;
    e.ids = {"111122223"};
    ui::RunRefreshRounds(e.sources(), 3);
    ASSERT_EQ(e.delivered.size(), 3u);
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
}

TEST(RefreshRounds, ServerRestartProbeAndServiceStateTravelWithTheRound) {
    FakeEngine e;
    e.alive = false;
    e.online = true;
    e.installed = true;
    ui::RunRefreshRounds(e.sources(), 2);
    EXPECT_EQ(e.ensureCalls, 2);
    ASSERT_EQ(e.delivered.size(), 2u);
    EXPECT_TRUE(e.delivered[0].online);
    EXPECT_TRUE(e.delivered[0].installed);

    FakeEngine up;
    ui::RunRefreshRounds(up.sources(), 2);
    EXPECT_EQ(up.ensureCalls, 0);
    EXPECT_FALSE(up.delivered[1].online);
    EXPECT_FALSE(up.delivered[1].installed);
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

    ui::applyRefresh(m, ui::RefreshResult{"", false, false});
    EXPECT_EQ(m.idLabel->text(), ui::texts::kPreparingText);
    EXPECT_EQ(m.idLabel->color(), ui::mutedColor);
    EXPECT_EQ(m.passLabel->text(), "Ab3dE5gH");
    EXPECT_EQ(m.passLabel->color(), ui::titleColor);
    EXPECT_EQ(m.badgeLabel->text(), ui::texts::kBadgeOffline);
    EXPECT_EQ(m.badgeLabel->color(), ui::offlineRed);
    EXPECT_FALSE(m.online);
    const std::string captionMissing = m.installBtn->text();

    ui::applyRefresh(m, ui::RefreshResult{"123456789", true, true});
    EXPECT_EQ(m.rawID, "123456789");
    EXPECT_EQ(m.idLabel->text(), ui::formatIDGroups("123456789"));
    EXPECT_EQ(m.idLabel->color(), ui::idGreen);
    EXPECT_EQ(m.badgeLabel->text(), ui::texts::kBadgeOnline);
    EXPECT_EQ(m.badgeLabel->color(), ui::onlineGreen);
    EXPECT_TRUE(m.online);
    EXPECT_NE(m.installBtn->text(), captionMissing);
    EXPECT_EQ(m.installBtn->background(), std::optional<COLORREF>(ui::installYellow));

    ui::applyRefresh(m, ui::RefreshResult{"123456789", false, true});
    EXPECT_EQ(m.badgeLabel->text(), ui::texts::kBadgeOffline);
    EXPECT_EQ(m.badgeLabel->color(), ui::offlineRed);
}

}  // namespace
