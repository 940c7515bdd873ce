#include "ui/install_button.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include "base/utf.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/paths.h"
#include "engine/service.h"
#include "support/fake_ps_log.h"
#include "support/profile.h"
#include "testing/behaviour_helpers/scm_service.h"
#include "ui/app_model.h"
#include "ui/ui_thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kInstall = "نصب برای دسترسی کامل";
const std::string kRemove = "حذف سرویس دسترسی کامل";
const std::string kInstalling = "در حال نصب…";
const std::string kRemoving = "در حال حذف…";

TEST(InstallCaption, FollowsBusyAndServiceState) {
    struct Case {
        bool busy, installed;
        const std::string& want;
    } cases[] = {
        {false, false, kInstall},
        {false, true, kRemove},
        {true, false, kInstalling},
        {true, true, kRemoving},  // an install that has just created the service reads as removing
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::installCaption(c.busy, c.installed), c.want) << c.busy << c.installed;
}

class InstallButton : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(behaviour::ServiceExists(L"TavikDesk"));
        std::string error;
        window_ = ui::MainWindow::Create("پشتیبانی تاویک", "Vazirmatn", SIZE{420, 580}, SIZE{440, 620}, &error);
        ASSERT_TRUE(window_) << error;
        m_.mw = window_.get();
        m_.password = "pw123456";
        m_.installBtn = window_->addButton(window_.get(), "", ui::FontStyle{10, true}, SIZE{0, 38},
                                           ui::HAlign::Stretch, true);
        m_.installBtn->setOnClick([this] { m_.onInstallClicked(); });
        ui::SetUiTarget(window_->hwnd());
        logPath_ = engine::JoinPath({logDir_.path(), "ps.log"});
    }
    void TearDown() override { ui::SetUiTarget(nullptr); }

    void deployDemoEngine() {
        std::string exe = engine::EnginePath();
        ASSERT_FALSE(engine::MkdirAll(engine::DirName(exe)));
        ASSERT_TRUE(CopyFileW(base::Widen(engine::JoinPath({testsupport::DemoAppDir(), "TavikDesk.exe"})).c_str(),
                              base::Widen(exe).c_str(), FALSE));
    }
    // A click as the user makes it, then the message loop until the task has handed back.
    void clickAndWait() {
        m_.installBtn->click();
        busyRightAfterClick_ = m_.installBtn->text();
        enabledRightAfterClick_ = m_.installBtn->enabled();
        auto until = Clock::now() + 60s;
        while (m_.installBusy && Clock::now() < until) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            Sleep(10);
        }
        ASSERT_FALSE(m_.installBusy) << "the install task never handed back";
    }
    void expectIdle(const std::string& caption) {
        EXPECT_EQ(m_.installBtn->text(), caption);
        EXPECT_TRUE(m_.installBtn->enabled());
        EXPECT_EQ(m_.installBtn->background(), ui::installYellow);
    }

    testsupport::TempProfile profile_;
    testsupport::TempDir logDir_;
    std::string logPath_;
    behaviour::ServiceCleanup cleanup_{L"TavikDesk"};
    std::unique_ptr<ui::MainWindow> window_;
    ui::appModel m_;
    std::string busyRightAfterClick_;
    bool enabledRightAfterClick_ = true;
};

TEST_F(InstallButton, DeclinedPromptLeavesTheCaptionAndTheButtonEnabled) {
    testsupport::ScopedEnv logOn("TAVIK_FAKE_PS_LOG", logPath_.c_str());
    testsupport::ScopedEnv uac("TAVIK_FAKE_UAC", "decline");
    deployDemoEngine();
    m_.refreshInstallBtn();
    expectIdle(kInstall);
    clickAndWait();
    EXPECT_EQ(busyRightAfterClick_, kInstalling);
    EXPECT_FALSE(enabledRightAfterClick_);
    expectIdle(kInstall);
    EXPECT_FALSE(behaviour::ServiceExists(L"TavikDesk"));
}

TEST_F(InstallButton, AcceptedPromptInstallsThenRemoves) {
    testsupport::ScopedEnv logOn("TAVIK_FAKE_PS_LOG", logPath_.c_str());
    deployDemoEngine();
    m_.refreshInstallBtn();
    clickAndWait();
    EXPECT_EQ(busyRightAfterClick_, kInstalling);
    EXPECT_TRUE(behaviour::ServiceExists(L"TavikDesk"));
    expectIdle(kRemove);

    clickAndWait();
    EXPECT_EQ(busyRightAfterClick_, kRemoving);
    EXPECT_FALSE(behaviour::ServiceExists(L"TavikDesk"));
    expectIdle(kInstall);
    auto runs = testsupport::ReadFakePsLog(logPath_);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[1].script, engine::installScript(engine::EnginePath()));
    EXPECT_EQ(runs[3].script, engine::uninstallScript());
}

TEST_F(InstallButton, ClickWhileBusyStartsNothing) {
    testsupport::ScopedEnv logOn("TAVIK_FAKE_PS_LOG", logPath_.c_str());
    deployDemoEngine();
    m_.onInstallClicked();
    m_.onInstallClicked();  // the keyboard or a queued click can still get here
    clickAndWait();         // disabled: ignored by the button too
    EXPECT_EQ(testsupport::ReadFakePsLog(logPath_).size(), 2u);  // one outer run, one elevated
    expectIdle(kRemove);
}

TEST_F(InstallButton, CaptionFollowsAServiceChangedByOtherMeans) {
    m_.refreshInstallBtn();
    expectIdle(kInstall);
    ASSERT_TRUE(behaviour::CreateDemandService(L"TavikDesk", L"\"C:\\windows\\system32\\notepad.exe\" --service"));
    m_.refreshInstallBtn();
    expectIdle(kRemove);
    ASSERT_TRUE(behaviour::DeleteServiceNamed(L"TavikDesk"));
    m_.refreshInstallBtn();
    expectIdle(kInstall);
}

}  // namespace
