/*
 * Drives the full-access button from click to caption, with a real window, tray icon and Windows
 * service. A click hands the verb and password to m_.runFullAccess on a background task; a test
 * sets that function either to elevateTo's wrapper around engine::RunElevated or to a small
 * lambda. The result comes back through the window's messages, so a test has to pump them until
 * the busy flag clears. Only then does it compare the caption, the balloons, last-error.txt and
 * the service with what the run should have left.
 */
#include "ui/install_button.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "engine/full_access/elevation.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "engine/password.h"
#include "engine/paths.h"
#include "engine/full_access/request.h"
#include "engine/full_access/service_state.h"
#include "support/profile.h"
#include "support/protected_stamp.h"
#include "testing/behaviour_helpers/scm_service.h"
#include "ui/app_model.h"
#include "ui/texts.h"
#include "ui/ui_thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using engine::FullAccessVerb;

// Held as std::string so that the case tables can bind references to them and comparisons go by
// content.
const std::string kInstall = ui::texts::kInstallText;
const std::string kRemove = ui::texts::kRemoveText;
const std::string kUpdate = ui::texts::kUpdateText;
const std::string kInstalling = ui::texts::kInstallingText;
const std::string kRemoving = ui::texts::kRemovingText;

// The caption "<failed> — <reason>".
std::string failedWith(const std::string& reason) { return std::string(ui::texts::kFullAccessFailed) + " — " + reason; }

// The stamp a launcher one patch release newer than this one gives its copy.
std::string newerLauncherStamp() {
    // The stamp is a version, a colon and a rest that is kept as it is: 1.4.2:77 would become
    // 1.4.3:77. The colon has to be there, as the last substr throws without it. An empty result
    // means that the version did not parse.
    std::string own = testsupport::LauncherStamp();
    auto version = engine::ParseLauncherVersion(own.substr(0, own.find(':')));
    if (!version)
        return "";
    return std::to_string((*version)[0]) + "." + std::to_string((*version)[1]) + "." +
           std::to_string((*version)[2] + 1) + own.substr(own.find(':'));
}

engine::FullAccessState state(bool installed, bool updateNeeded = false, bool running = false) {
    engine::FullAccessState s;
    s.installed = installed;
    s.updateNeeded = updateNeeded;
    s.running = running;
    return s;
}

// With no run under way the caption follows the state alone, and a running service reads the same
// as a stopped one. During a run, Update reads as installing whatever the state, while Install and
// Remove both go by the service: absent gives installing, present gives removing.
TEST(InstallCaption, FollowsTheRunAndTheServiceState) {
    struct Case {
        const char* what;
        engine::FullAccessState state;
        std::optional<FullAccessVerb> running;
        const std::string& want;
    } cases[] = {
        {"no service", state(false), std::nullopt, kInstall},
        {"installed", state(true), std::nullopt, kRemove},
        {"installed and running", state(true, false, true), std::nullopt, kRemove},
        {"an update is needed", state(true, true), std::nullopt, kUpdate},
        {"an update is needed, running", state(true, true, true), std::nullopt, kUpdate},
        {"installing", state(false), FullAccessVerb::Install, kInstalling},
        // An install that has just created the service reads as removing, as before.
        {"installing, the service there", state(true, true), FullAccessVerb::Install, kRemoving},
        {"removing", state(true), FullAccessVerb::Remove, kRemoving},
        {"removing, the service gone", state(false), FullAccessVerb::Remove, kInstalling},
        {"updating", state(true, true), FullAccessVerb::Update, kInstalling},
        {"updating, the copy already new", state(true), FullAccessVerb::Update, kInstalling},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::installCaption(c.state, c.running), c.want) << c.what;
}

// What the button's task handed to the elevation.
struct RunSeen {
    FullAccessVerb verb;
    std::string password;
    HWND owner;
    // What RunElevated gave back, kept beside the ask so that one entry tells the whole run.
    engine::ElevationResult result;
};

// Gives each test a window with the button wired to the model, a tray icon, a temporary profile
// and no service at the start. A test picks the elevation, usually calls refreshInstallBtn for the
// first caption, clicks through clickAndWait and then looks at runs() and the model.
class InstallButton : public testing::Test {
protected:
    void SetUp() override {
        // The tests create and delete a service of this name, so a test body runs only where none
        // exists: a fatal failure in SetUp skips it.
        ASSERT_FALSE(behaviour::ServiceExists(L"TavikDesk"));
        std::string error;
        window_ = ui::MainWindow::Create("پشتیبانی تاویک", "Vazirmatn", SIZE{420, 580}, SIZE{440, 620}, &error);
        ASSERT_TRUE(window_) << error;
        m_.mw = window_.get();
        m_.password = "pw123456";
        // The caption starts empty. refreshInstallBtn sets it from the service's state, so tests
        // that expect an idle caption before a click call that first.
        m_.installBtn = window_->addButton(window_.get(), "", ui::FontStyle{10, true}, SIZE{0, 38},
                                           ui::HAlign::Stretch, true);
        m_.installBtn->setOnClick([this] { m_.onInstallClicked(); });
        m_.tray = ui::TrayIcon::Create(*window_);
        ASSERT_TRUE(m_.tray);
        // The background task hands its result back by way of this window, so the target has to be
        // set before the first click.
        ui::SetUiTarget(window_->hwnd());
        recordPath_ = platform::JoinPath({dir_.path(), "record.txt"});
    }
    void TearDown() override {
        // The window is destroyed with the fixture, after TearDown, so it stops being the target
        // first.
        ui::SetUiTarget(nullptr);
        std::lock_guard lock(mu_);
        // A started program can outlive its run, as hanger.exe does at the time limit. The zero
        // wait only asks whether it has ended; one that has not is terminated so that it does not
        // stay behind.
        for (auto& p : started_)
            if (WaitForSingleObject(p.get(), 0) == WAIT_TIMEOUT)
                TerminateProcess(p.get(), 1);
    }

    // The button's elevation goes to `program` with these limits, through the real elevation.
    void elevateTo(const std::string& program, std::chrono::milliseconds connectLimit = engine::kElevatedConnectLimit,
                   std::chrono::milliseconds runLimit = engine::kElevatedRunLimit,
                   std::function<BOOL(SHELLEXECUTEINFOW*)> start = nullptr) {
        // The program, limits and start function are captured by copy, because the lambda is
        // called after elevateTo has returned. The fixture is captured by pointer, so it has to
        // outlive the task; clickAndWait waits for that.
        m_.runFullAccess = [=, this](const engine::FullAccessAsk& ask) {
            engine::ElevationRequest r;
            r.verb = ask.verb;
            r.owner = ask.owner;
            r.password = ask.password;
            r.passwordMark = ask.passwordMark;
            r.program = program;
            r.connectLimit = connectLimit;
            r.runLimit = runLimit;
            // Without a start function from the test the program is launched for real. The handle
            // in sei belongs to whoever filled it in, so the fixture keeps a duplicate of its own
            // for TearDown.
            r.shellExecute = start ? start : [this](SHELLEXECUTEINFOW* sei) {
                BOOL ok = ShellExecuteExW(sei);
                // Saved at once and put back before returning, because the calls in between may
                // change the last error, and that is how a declined prompt is told from other
                // failures.
                DWORD error = GetLastError();
                HANDLE dup = nullptr;
                if (ok && sei->hProcess &&
                    DuplicateHandle(GetCurrentProcess(), sei->hProcess, GetCurrentProcess(), &dup, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS)) {
                    std::lock_guard lock(mu_);
                    started_.emplace_back(dup);
                }
                SetLastError(error);
                return ok;
            };
            engine::ElevationResult result = engine::RunElevated(r);
            // Taken only after RunElevated has returned: the start function above locks mu_ during
            // the run and would otherwise block on it forever. The entry is added before the
            // result goes back, so a test that has seen the busy flag clear finds it in runs().
            std::lock_guard lock(mu_);
            runs_.push_back(RunSeen{ask.verb, ask.password, ask.owner, result});
            return result;
        };
    }
    // The copy is made under the lock, so a test can go through it without holding mu_.
    std::vector<RunSeen> runs() {
        std::lock_guard lock(mu_);
        return runs_;
    }
    // A click as the user makes it, then the message loop until the task has handed back.
    void clickAndWait(std::chrono::seconds limit = 60s) {
        m_.installBtn->click();
        // Read before any message is pumped, so the task's result cannot have been handled yet:
        // these two values show what the click itself set.
        busyRightAfterClick_ = m_.installBtn->text();
        enabledRightAfterClick_ = m_.installBtn->enabled();
        auto begin = Clock::now();
        // The hand-back that clears installBusy is dispatched by this very loop, so a plain wait
        // would never see it end. PeekMessageW does not block, which lets the time limit be
        // checked again after each short sleep.
        while (m_.installBusy && Clock::now() < begin + limit) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            Sleep(10);
        }
        busyFor_ = Clock::now() - begin;
        // A fatal assertion returns from this helper only; the calling test goes on with the
        // failure recorded.
        ASSERT_FALSE(m_.installBusy) << "the full-access task never handed back";
    }
    // Runs the message loop until the caption is `want`, within limit.
    bool pumpUntilCaption(const std::string& want, std::chrono::milliseconds limit) {
        auto end = Clock::now() + limit;
        while (m_.installBtn->text() != want && Clock::now() < end) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            // Wakes on a new message or after 20 ms, so the limit is checked even when the queue
            // stays quiet.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
        // Compares once more, so a caption that arrived just as the limit ran out still counts.
        return m_.installBtn->text() == want;
    }
    std::string lastError() const {
        return platform::ReadWholeFile(platform::JoinPath({engine::RootDir(), "last-error.txt"})).value;
    }
    // Looks at caption, enabled state and colour together, since a finished run could restore one
    // of them and leave another as it was while busy.
    void expectIdle(const std::string& caption) {
        EXPECT_EQ(m_.installBtn->text(), caption);
        EXPECT_TRUE(m_.installBtn->enabled());
        EXPECT_EQ(m_.installBtn->background(), ui::installYellow);
    }

    // Members are destroyed in reverse order: the model, which holds the tray icon and pointers
    // into the window, goes before the window, and the temporary profile, made first, goes last.
    testsupport::TempProfile profile_;
    testsupport::TempDir dir_;
    std::string recordPath_;
    testsupport::ScopedEnv service_{"TAVIK_STANDIN_SERVICE", nullptr};
    testsupport::ScopedEnv record_{"TAVIK_STANDIN_RECORD", nullptr};
    behaviour::ServiceCleanup cleanup_{L"TavikDesk"};
    testsupport::ProtectedStamp stamp_;
    std::unique_ptr<ui::MainWindow> window_;
    ui::appModel m_;
    std::string busyRightAfterClick_;
    // Starts true, so a test that expects false can pass only after clickAndWait has stored the
    // real value.
    bool enabledRightAfterClick_ = true;
    Clock::duration busyFor_{};
    // Guards runs_ and started_, which the task fills away from the test's thread.
    std::mutex mu_;
    std::vector<RunSeen> runs_;
    // Duplicated process handles; they stay open here, so a test can still ask about a process
    // after its run is over.
    std::vector<base::UniqueHandle> started_;
};

TEST_F(InstallButton, DeclinedPromptChangesNothing) {
    // The start function answers as ShellExecuteExW does when the consent prompt is turned down:
    // FALSE, no process and ERROR_CANCELLED. The program named here is therefore never started.
    elevateTo(testsupport::BinPath("elevated_standin.exe"), engine::kElevatedConnectLimit, engine::kElevatedRunLimit,
              [](SHELLEXECUTEINFOW* sei) {
                  sei->hProcess = nullptr;
                  SetLastError(ERROR_CANCELLED);
                  return FALSE;
              });
    m_.refreshInstallBtn();
    expectIdle(kInstall);
    clickAndWait();
    EXPECT_EQ(busyRightAfterClick_, kInstalling);
    EXPECT_FALSE(enabledRightAfterClick_);
    expectIdle(kInstall);
    EXPECT_FALSE(behaviour::ServiceExists(L"TavikDesk"));
    auto seen = runs();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].verb, FullAccessVerb::Install);
    EXPECT_EQ(seen[0].password, "pw123456");
    EXPECT_EQ(seen[0].owner, window_->hwnd()) << "the consent prompt belongs to the window";
    EXPECT_EQ(seen[0].result.outcome, engine::ElevationOutcome::Declined);
    // The person chose: no reason, no balloon, no record.
    EXPECT_EQ(m_.tray->balloonCount(), 0u);
    EXPECT_FALSE(platform::PathExists(platform::JoinPath({engine::RootDir(), "last-error.txt"})));
}

// "رمز جدید" with the service installed and the prompt declined: the update verb was asked with
// a new password, and nothing changed: the window, support.pwd and the configuration keep the old
// one, nothing is told (the person chose), and the button is back.
TEST_F(InstallButton, DeclinedNewPasswordWithTheServiceChangesNothing) {
    // With the service present a new password has to go through an elevated Update, which is what
    // makes a declined prompt possible here.
    ASSERT_TRUE(behaviour::CreateDemandService(L"TavikDesk", base::Widen(engine::protectedServiceCommand())));
    auto first = engine::LoadOrCreatePassword();
    ASSERT_TRUE(first.ok());
    // The call returns an error, so false means success.
    ASSERT_FALSE(engine::ApplyLockedConfig(first.value, true));
    // The model starts with the password that is on disk, so the comparisons after the run can
    // tell a kept password from a replaced one.
    m_.password = m_.serverPassword = first.value;
    m_.passLabel = window_->addLabel(window_.get(), first.value, ui::FontStyle{14, true}, ui::titleColor, true);
    m_.newPassBtn = window_->addButton(window_.get(), ui::texts::kNewPasswordCaption, ui::FontStyle{9, false},
                                       SIZE{100, 28}, ui::HAlign::Centre);
    ASSERT_TRUE(m_.passLabel && m_.newPassBtn);
    m_.newPassBtn->setOnClick([this] { m_.onNewPasswordClicked(); });
    elevateTo(testsupport::BinPath("elevated_standin.exe"), engine::kElevatedConnectLimit, engine::kElevatedRunLimit,
              [](SHELLEXECUTEINFOW* sei) {
                  sei->hProcess = nullptr;
                  SetLastError(ERROR_CANCELLED);
                  return FALSE;
              });
    m_.refreshInstallBtn();
    const std::string config = platform::JoinPath({engine::ConfigDir(), "TavikDesk.toml"});
    const std::string configBefore = platform::ReadWholeFile(config).value;
    const std::string storedBefore = platform::ReadWholeFile(engine::PasswordPath()).value;
    // Two empty reads would also compare as equal later, so the snapshot first has to show that it
    // holds the password.
    ASSERT_NE(configBefore.find(first.value), std::string::npos);

    m_.newPassBtn->click();
    EXPECT_FALSE(m_.newPassBtn->enabled());
    EXPECT_EQ(m_.installBtn->text(), kInstalling) << "the elevated run is under way";
    // This flow has a busy flag of its own, passwordBusy; clickAndWait watches installBusy and
    // would not wait for it.
    for (auto end = Clock::now() + 30s; m_.passwordBusy && Clock::now() < end;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    ASSERT_FALSE(m_.passwordBusy) << "the task never handed back";
    auto seen = runs();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].verb, FullAccessVerb::Update);
    // The new password was generated and handed to the run before the prompt was declined. The
    // checks that follow show that it is then dropped and that the old one stays in the model, the
    // label and both files.
    EXPECT_NE(seen[0].password, first.value);
    EXPECT_EQ(seen[0].password.size(), engine::kGeneratedPasswordLength);
    EXPECT_EQ(seen[0].result.outcome, engine::ElevationOutcome::Declined);
    EXPECT_EQ(m_.password, first.value);
    EXPECT_EQ(m_.serverPassword, first.value);
    EXPECT_EQ(m_.passLabel->text(), first.value);
    EXPECT_EQ(platform::ReadWholeFile(config).value, configBefore);
    EXPECT_EQ(platform::ReadWholeFile(engine::PasswordPath()).value, storedBefore);
    EXPECT_TRUE(m_.newPassBtn->enabled());
    // The service's state as it is (a service without a copy of ours is offered the update).
    expectIdle(ui::installCaption(engine::GetFullAccessState()));
    EXPECT_TRUE(behaviour::ServiceExists(L"TavikDesk"));
    EXPECT_EQ(m_.tray->balloonCount(), 0u);
    EXPECT_FALSE(platform::PathExists(platform::JoinPath({engine::RootDir(), "last-error.txt"})));
}

// An elevated run that never ends: the button comes back at the limit, enabled, with the
// caption of the state as it is.
TEST_F(InstallButton, ElevatedRunThatNeverEndsGivesTheButtonBackAtTheLimit) {
    // Short limits replace the engine's defaults to keep the test brief. The 3 s run limit is also
    // the lower bound checked on busyFor_ below.
    elevateTo(testsupport::BinPath("hanger.exe"), 500ms, 3s);
    m_.refreshInstallBtn();
    clickAndWait();
    EXPECT_EQ(busyRightAfterClick_, kInstalling);
    EXPECT_FALSE(enabledRightAfterClick_);
    // clickAndWait returns at the hand-back, while the reason still stands on the button; the idle
    // caption comes later and needs more pumping.
    EXPECT_EQ(m_.installBtn->text(), failedWith(ui::texts::kReasonTimeRanOut));
    EXPECT_TRUE(pumpUntilCaption(kInstall, 10s)) << m_.installBtn->text();
    expectIdle(kInstall);
    EXPECT_GE(busyFor_, 3s);
    EXPECT_LT(busyFor_, 20s);
    auto seen = runs();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].result.outcome, engine::ElevationOutcome::TimedOut);
    // Told, and recorded for support.
    ASSERT_TRUE(m_.tray->lastBalloon());
    EXPECT_EQ(m_.tray->lastBalloon()->text, base::Widen(failedWith(ui::texts::kReasonTimeRanOut)));
    const std::string record = lastError();
    EXPECT_NE(record.find("full access install: timed out"), std::string::npos) << record;
    EXPECT_NE(record.find("step wait"), std::string::npos) << record;
    std::lock_guard lock(mu_);
    ASSERT_EQ(started_.size(), 1u);
    // Reaching the limit gives up the wait, not the process: WAIT_TIMEOUT from a zero wait means
    // that it is still running. TearDown ends it.
    EXPECT_EQ(WaitForSingleObject(started_[0].get(), 0), DWORD(WAIT_TIMEOUT)) << "the hanger should still run";
}

// Install, then the update an older launcher's service needs, then removal, each through the
// elevated program (stood in for: it changes the service as told) and each caption from the
// state afterwards.
TEST_F(InstallButton, InstallUpdateAndRemoveFollowTheService) {
    elevateTo(testsupport::BinPath("elevated_standin.exe"));
    testsupport::ScopedEnv rec("TAVIK_STANDIN_RECORD", recordPath_.c_str());
    // With the copy's stamp already this launcher's own, only the service and its command line
    // decide the captions in the three steps below.
    ASSERT_TRUE(stamp_.write(testsupport::LauncherStamp()));
    m_.refreshInstallBtn();
    expectIdle(kInstall);

    {
        // An install that leaves a service whose command line is not the protected copy's.
        testsupport::ScopedEnv svc("TAVIK_STANDIN_SERVICE",
                                   "\"C:\\users\\ali\\AppData\\Local\\TavikDesk\\app\\TavikDesk.exe\" --service");
        clickAndWait();
        EXPECT_EQ(busyRightAfterClick_, kInstalling);
        EXPECT_TRUE(behaviour::ServiceExists(L"TavikDesk"));
        // The service exists but runs a program in a user's profile, so the state asks for an
        // update and the next click runs Update, not Remove.
        expectIdle(kUpdate);
    }
    {
        testsupport::ScopedEnv svc("TAVIK_STANDIN_SERVICE", engine::protectedServiceCommand().c_str());
        clickAndWait();
        EXPECT_EQ(busyRightAfterClick_, kInstalling) << "an update shows the installing caption";
        EXPECT_FALSE(enabledRightAfterClick_);
        // The update has to replace the command line as well: had the old one stayed, the caption
        // would still offer the update.
        EXPECT_EQ(behaviour::ServiceBinaryPath(L"TavikDesk"), base::Widen(engine::protectedServiceCommand()));
        expectIdle(kRemove);
    }
    {
        // The variable has the same value as for the update; the verb alone makes this run delete
        // the service.
        testsupport::ScopedEnv svc("TAVIK_STANDIN_SERVICE", engine::protectedServiceCommand().c_str());
        clickAndWait();
        EXPECT_EQ(busyRightAfterClick_, kRemoving);
        EXPECT_FALSE(behaviour::ServiceExists(L"TavikDesk"));
        expectIdle(kInstall);
    }

    auto seen = runs();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].verb, FullAccessVerb::Install);
    EXPECT_EQ(seen[1].verb, FullAccessVerb::Update);
    EXPECT_EQ(seen[2].verb, FullAccessVerb::Remove);
    for (const auto& s : seen)
        EXPECT_EQ(s.result.outcome, engine::ElevationOutcome::Done) << s.result.reason;
}

TEST_F(InstallButton, ClickWhileBusyStartsNothing) {
    // Atomic, because the task counts on its own thread while the test reads the total here.
    std::atomic<int> calls{0};
    m_.runFullAccess = [&](const engine::FullAccessAsk&) {
        ++calls;
        // Keeps the first task going long enough for the next two clicks to find it under way.
        Sleep(500);
        return engine::ElevationResult{engine::ElevationOutcome::Done, 0, "", ""};
    };
    m_.onInstallClicked();
    m_.onInstallClicked();  // the keyboard or a queued click can still get here
    clickAndWait();         // disabled: ignored by the button too
    EXPECT_EQ(calls.load(), 1);
    // The run reported Done but created no service, so the caption goes back to Install: it comes
    // from the real state, not from the outcome.
    expectIdle(kInstall);
}

// No run takes part here: each refresh reads the service and the copy's stamp anew, so the caption
// changes only after refreshInstallBtn, following what was changed just before it.
TEST_F(InstallButton, CaptionFollowsAServiceChangedByOtherMeans) {
    ASSERT_TRUE(stamp_.write(testsupport::LauncherStamp()));
    m_.refreshInstallBtn();
    expectIdle(kInstall);
    ASSERT_TRUE(behaviour::CreateDemandService(L"TavikDesk", base::Widen(engine::protectedServiceCommand())));
    m_.refreshInstallBtn();
    expectIdle(kRemove);
    // A launcher of another version wrote the copy.
    ASSERT_TRUE(stamp_.write("0.9.0:1000001"));
    m_.refreshInstallBtn();
    expectIdle(kUpdate);
    // A newer launcher wrote it: never offered backwards.
    ASSERT_TRUE(stamp_.write(newerLauncherStamp()));
    m_.refreshInstallBtn();
    expectIdle(kRemove);
    ASSERT_TRUE(behaviour::DeleteServiceNamed(L"TavikDesk"));
    m_.refreshInstallBtn();
    expectIdle(kInstall);
}

// Whatever the button offers for the service as it is, the click runs that: the caption read
// from the real state, the verb from the run the click started.
TEST_F(InstallButton, EachCaptionRunsWhatItOffers) {
    // Filled by the task without a lock. The test reads it only after clickAndWait has seen the
    // hand-back, when that run is over.
    std::vector<FullAccessVerb> verbs;
    m_.runFullAccess = [&](const engine::FullAccessAsk& ask) {
        verbs.push_back(ask.verb);
        // Declined leaves the service as the row set it up and puts no reason on the button, so
        // one row does not colour the next.
        return engine::ElevationResult{engine::ElevationOutcome::Declined, ERROR_CANCELLED, "", ""};
    };
    const std::string profileEngine = "\"C:\\users\\ali\\AppData\\Local\\TavikDesk\\app\\TavikDesk.exe\" --service";
    const std::string newer = newerLauncherStamp();
    // An empty stamp would mean that this launcher's version did not parse, and the row for a
    // newer copy would then test something else.
    ASSERT_FALSE(newer.empty());
    struct Case {
        const char* what;
        std::optional<std::string> serviceCommand;  // no service when empty
        std::string copyStamp;
        const std::string& caption;
        FullAccessVerb verb;
    } cases[] = {
        {"no service", std::nullopt, testsupport::LauncherStamp(), kInstall, FullAccessVerb::Install},
        {"this launcher's copy", engine::protectedServiceCommand(), testsupport::LauncherStamp(), kRemove,
         FullAccessVerb::Remove},
        {"an older launcher's copy", engine::protectedServiceCommand(), "0.9.0:1000001", kUpdate,
         FullAccessVerb::Update},
        {"a newer launcher's copy", engine::protectedServiceCommand(), newer, kRemove, FullAccessVerb::Remove},
        {"a service that runs the profile's engine", profileEngine, testsupport::LauncherStamp(), kUpdate,
         FullAccessVerb::Update},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous row created. The result is ignored, since the first row finds
        // nothing to delete.
        behaviour::DeleteServiceNamed(L"TavikDesk");
        if (c.serviceCommand) {
            ASSERT_TRUE(behaviour::CreateDemandService(L"TavikDesk", base::Widen(*c.serviceCommand)));
        }
        ASSERT_TRUE(stamp_.write(c.copyStamp));
        // Each row counts from zero, so a size of one also rules out a second run from the same
        // click.
        verbs.clear();
        m_.refreshInstallBtn();
        EXPECT_EQ(m_.installBtn->text(), c.caption);
        clickAndWait();
        ASSERT_EQ(verbs.size(), 1u);
        EXPECT_EQ(verbs[0], c.verb);
    }
}

// A run that failed says why on the button for as long as a copy's outcome stands, even through
// the refresh rounds meanwhile, and once in an error balloon; last-error.txt keeps the verb, the
// outcome, the Windows code and the step. The elevated program (stood in for) ends with the code.
TEST_F(InstallButton, AFailedRunSaysWhyOnTheButtonOnceInABalloonAndInTheRecord) {
    elevateTo(testsupport::BinPath("elevated_standin.exe"));
    // Several codes can share one reason, as the first two do. ERROR_ACCESS_DENIED shows the
    // general refusal followed by its number, which is why that row ends in " 5".
    struct Case {
        DWORD code;
        std::string reason;
    } cases[] = {
        {ERROR_REPARSE_POINT_ENCOUNTERED, ui::texts::kReasonFolderNotSafe},
        {ERROR_INVALID_OWNER, ui::texts::kReasonFolderNotSafe},
        {ERROR_FILE_NOT_FOUND, ui::texts::kReasonEngineMissing},
        {ERROR_SERVICE_REQUEST_TIMEOUT, ui::texts::kReasonServiceSlow},
        {ERROR_PRODUCT_VERSION, ui::texts::kReasonNewerInstalled},
        {ERROR_ACCESS_DENIED, std::string(ui::texts::kReasonWindowsRefused) + " 5"},
    };
    // Runs on across the rows, because the tray's count does not restart: 1 after the first row, 6
    // after the last. Checking it again at the end of a row shows that neither the refresh nor the
    // return to idle added a balloon.
    size_t balloons = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string code = std::to_string(c.code);
        testsupport::ScopedEnv exit("TAVIK_STANDIN_EXIT", code.c_str());
        m_.refreshInstallBtn();
        expectIdle(kInstall);
        clickAndWait();
        const auto handedBack = Clock::now();
        const std::string told = failedWith(c.reason);
        EXPECT_EQ(m_.installBtn->text(), told);
        EXPECT_TRUE(m_.installBtn->enabled()) << "a failed run gives the button back at once";
        ASSERT_EQ(m_.tray->balloonCount(), ++balloons) << "one balloon a run";
        EXPECT_EQ(m_.tray->lastBalloon()->text, base::Widen(told));
        // The icon kind sits in the low bits of the flags; the mask keeps other flags from
        // spoiling the comparison.
        EXPECT_EQ(m_.tray->lastBalloon()->flags & NIIF_ICON_MASK, DWORD(NIIF_ERROR));
        const std::string record = lastError();
        EXPECT_NE(record.find("full access install: failed\ncode " + code + "\nstep run\n"), std::string::npos)
            << record;
        // A refresh round meanwhile leaves the reason standing.
        m_.refreshInstallBtn();
        EXPECT_EQ(m_.installBtn->text(), told);
        // The test makes no further refresh call here: pumping messages is enough for the reason
        // to give way to the idle caption.
        EXPECT_TRUE(pumpUntilCaption(kInstall, 10s)) << m_.installBtn->text();
        // handedBack is read a little after the reason was put on the button, since the wait loop
        // sleeps between looks. The measured time can therefore fall slightly short of
        // kOutcomeShownFor, and the 50 ms allow for that.
        EXPECT_GE(Clock::now() - handedBack, ui::kOutcomeShownFor - 50ms);
        EXPECT_EQ(m_.tray->balloonCount(), balloons);
    }
}

// Refused before any prompt: the user's engine is not deployed.
TEST_F(InstallButton, AnInstallWithoutTheEngineSaysSoWithoutAPrompt) {
    std::atomic<int> elevations{0};
    // Keeps engine::runFullAccess with its own checks and replaces only the elevation behind it
    // with a counter. A count of 0 then shows that the refusal came before any prompt could.
    m_.runFullAccess = [&](const engine::FullAccessAsk& ask) {
        return engine::runFullAccess(ask, [&](const engine::ElevationRequest&) {
            ++elevations;
            return engine::ElevationResult{engine::ElevationOutcome::Done, 0, "", ""};
        });
    };
    m_.refreshInstallBtn();
    clickAndWait();
    EXPECT_EQ(elevations.load(), 0);
    EXPECT_EQ(m_.installBtn->text(), failedWith(ui::texts::kReasonEngineMissing));
    // Code 2 is ERROR_FILE_NOT_FOUND, the same code that reads as a missing engine when a run
    // fails with it. The step is check instead of run, because no elevated program was started.
    EXPECT_NE(lastError().find("code 2\nstep check\n"), std::string::npos) << lastError();
    EXPECT_TRUE(pumpUntilCaption(kInstall, 10s));
}

}  // namespace
