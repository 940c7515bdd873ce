// "رمز جدید" through the real launcher: the new password shows, and the demo engine's
// configuration (and the service's, through the elevated run) holds it instead of the old one.
// Wine starts the elevated run without a prompt; the Service Control Manager is real.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "drive/launcher.h"
#include "drive/window.h"
#include "platform/files.h"
#include "engine/full_access/full_access.h"
#include "engine/locked_config.h"
#include "engine/password.h"
#include "engine/paths.h"
#include "support/launcher_process.h"
#include "support/profile.h"
#include "testing/behaviour_helpers/scm_service.h"
#include "ui/texts.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LauncherProcess;
using testsupport::TempDir;
using testsupport::WaitFor;

constexpr auto kRunLimit = 90s;

std::string read(const std::string& path) { return platform::ReadWholeFile(path).value; }

// The password support.pwd holds, as the launcher reads it (protected for this user).
std::string storedPassword(const drive::Profile& p) {
    auto plain = engine::unprotectForUser(read(p.file("support.pwd")));
    return plain ? *plain : std::string("(does not unprotect)");
}

bool holds(const std::string& config, const std::string& password) {
    return config.find(engine::tomlPasswordLine(password)) != std::string::npos;
}

class NewPassword : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(behaviour::ServiceExists(L"TavikDesk"));
        ASSERT_FALSE(platform::PathExists(engine::ProtectedRootDir())) << "a protected copy is left from before";
    }
    void TearDown() override {
        behaviour::DeleteServiceNamed(L"TavikDesk");
        testsupport::RemoveTree(engine::ProtectedRootDir());
        testsupport::RemoveTree(engine::ServiceConfigDir());
    }
    static std::string shown(HWND mw) { return drive::ReadWindow(mw).password; }
    static std::string caption(HWND mw) { return drive::ReadWindow(mw).install; }
    // A first start into the profile, until the engine is deployed and the caption is `want`.
    static HWND settled(LauncherProcess& app, const std::string& want) {
        if (!app.started())
            return nullptr;
        HWND mw = app.findWindow();
        if (!mw || !WaitFor([&] { return platform::PathExists(app.rootDir() + "\\app.stamp"); }, 60s))
            return nullptr;
        return WaitFor([&] { return caption(mw) == want; }, 20s) ? mw : nullptr;
    }
    static bool click(HWND button) { return button && PostMessageW(button, BM_CLICK, 0, 0); }

    behaviour::ServiceCleanup cleanup_{L"TavikDesk"};
};

// Without the service: the window, support.pwd and the demo engine's configuration change
// together, and the server is started again with the new password (its marker says so).
TEST_F(NewPassword, WithoutTheServiceEverythingTakesTheNewOne) {
    TempDir profile;
    const drive::Profile p = drive::ProfileIn(profile.path());
    LauncherProcess app(profile);
    HWND mw = settled(app, ui::texts::kInstallText);
    ASSERT_TRUE(mw) << "no window, engine or install caption";
    const std::string before = shown(mw);
    ASSERT_EQ(storedPassword(p), before);
    // The server runs with the first password before the change.
    ASSERT_TRUE(WaitFor([&] { return read(p.file("password.stamp")) == engine::PasswordDigest(before); }, 30s))
        << read(p.file("password.stamp"));
    const std::string config = p.config() + "\\TavikDesk.toml";
    ASSERT_TRUE(holds(read(config), before)) << read(config);

    HWND button = drive::ReadWindow(mw).newPasswordButton;
    ASSERT_TRUE(button) << "no new-password button";
    EXPECT_EQ(drive::TextOf(button), ui::texts::kNewPasswordCaption);
    ASSERT_TRUE(click(button));
    ASSERT_TRUE(WaitFor([&] { return shown(mw) != before; }, 20s)) << "still " << shown(mw);
    const std::string after = shown(mw);
    EXPECT_EQ(after.size(), engine::kGeneratedPasswordLength) << after;
    EXPECT_EQ(storedPassword(p), after);
    EXPECT_TRUE(holds(read(config), after)) << read(config);
    EXPECT_FALSE(holds(read(config), before)) << read(config);
    // The server loaded the new one: the refresh loop found the raised marker and restarted it.
    EXPECT_TRUE(WaitFor([&] { return read(p.file("password.stamp")) == engine::PasswordDigest(after); }, 30s))
        << read(p.file("password.stamp"));
    EXPECT_EQ(caption(mw), ui::texts::kInstallText);
    EXPECT_TRUE(IsWindowEnabled(button));
    app.endLauncher();

    // The next start shows the new one.
    LauncherProcess again(profile);
    HWND mw2 = settled(again, ui::texts::kInstallText);
    ASSERT_TRUE(mw2);
    EXPECT_EQ(shown(mw2), after);
    again.endLauncher();
}

// With the service: the elevated run takes the new password to the service's configuration, then
// the launcher keeps it. An elevated run that fails (a newer copy is installed, which it never
// replaces) changes nothing anywhere and is told as the button tells it.
TEST_F(NewPassword, WithTheServiceItGoesThroughTheElevatedRunFirst) {
    TempDir profile;
    const drive::Profile p = drive::ProfileIn(profile.path());
    LauncherProcess app(profile);
    HWND mw = settled(app, ui::texts::kInstallText);
    ASSERT_TRUE(mw) << "no window, engine or install caption";
    PostMessageW(drive::ReadWindow(mw).installButton, BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return caption(mw) == ui::texts::kRemoveText; }, kRunLimit)) << caption(mw);
    const std::string serviceConfig = engine::ServiceConfigDir() + "\\TavikDesk.toml";
    const std::string userConfig = p.config() + "\\TavikDesk.toml";
    const std::string first = shown(mw);
    const std::string firstStored = read(p.file("support.pwd"));
    ASSERT_TRUE(holds(read(serviceConfig), first)) << read(serviceConfig);
    HWND button = drive::ReadWindow(mw).newPasswordButton;
    ASSERT_TRUE(button);

    {
        SCOPED_TRACE("the elevated run fails");
        const std::string stampPath = engine::ProtectedStampPath();
        const std::string ownStamp = read(stampPath);
        ASSERT_FALSE(platform::WriteWholeFile(stampPath, "999.0.0:1"));
        const std::string serviceBefore = read(serviceConfig), userBefore = read(userConfig),
                          storedBefore = read(p.file("support.pwd"));
        ASSERT_TRUE(click(button));
        const std::string told = std::string(ui::texts::kFullAccessFailed) + " — " + ui::texts::kReasonNewerInstalled;
        EXPECT_TRUE(WaitFor([&] { return caption(mw) == told; }, kRunLimit)) << caption(mw);
        EXPECT_TRUE(drive::WaitForBalloon(told, 10s)) << "no error balloon";
        const std::string record = read(p.file("last-error.txt"));
        EXPECT_NE(record.find("full access update: failed\ncode " + std::to_string(ERROR_PRODUCT_VERSION)),
                  std::string::npos)
            << record;
        EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(button) != FALSE; }, 10s));
        EXPECT_EQ(shown(mw), first);
        EXPECT_EQ(read(serviceConfig), serviceBefore);
        EXPECT_EQ(read(userConfig), userBefore) << "shown " << first;
        EXPECT_EQ(read(p.file("support.pwd")), storedBefore);
        ASSERT_FALSE(platform::WriteWholeFile(stampPath, ownStamp));
        ASSERT_TRUE(WaitFor([&] { return caption(mw) == ui::texts::kRemoveText; }, 10s)) << caption(mw);
    }

    ASSERT_TRUE(click(button));
    ASSERT_TRUE(WaitFor([&] { return shown(mw) != first; }, kRunLimit)) << "still " << shown(mw);
    const std::string after = shown(mw);
    EXPECT_EQ(storedPassword(p), after);
    EXPECT_TRUE(holds(read(serviceConfig), after)) << read(serviceConfig);
    EXPECT_FALSE(holds(read(serviceConfig), first)) << read(serviceConfig);
    EXPECT_TRUE(holds(read(userConfig), after)) << read(userConfig);
    EXPECT_FALSE(holds(read(userConfig), first)) << read(userConfig);
    EXPECT_TRUE(WaitFor([&] { return caption(mw) == ui::texts::kRemoveText; }, 10s)) << caption(mw);
    // The run left the change's mark beside the copy; the launcher's copy aside is gone.
    const std::string mark = read(engine::ProtectedPasswordMarkPath());
    EXPECT_TRUE(engine::isPasswordMark(mark)) << mark;
    EXPECT_FALSE(platform::PathExists(p.file("support.pwd.new")));
    app.endLauncher();

    // As a cut leaves it between the run and support.pwd: the old password stored, the new one
    // aside with the service's mark, and then with another change's mark.
    struct Cut {
        const char* what;
        std::string mark;
        std::string shows;
    } cuts[] = {
        {"the service took the new password", mark, after},
        {"the service never took it", std::string(engine::kPasswordMarkLength, 'e'), first},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.what);
        ASSERT_FALSE(platform::WriteWholeFile(p.file("support.pwd"), firstStored));
        auto aside = engine::protectForUser(cut.mark + "\n" + after);
        ASSERT_TRUE(aside.ok());
        ASSERT_FALSE(platform::WriteWholeFile(p.file("support.pwd.new"), aside.value));
        LauncherProcess again(profile);
        HWND mw2 = settled(again, ui::texts::kRemoveText);
        ASSERT_TRUE(mw2) << "no window, engine or remove caption";
        EXPECT_EQ(shown(mw2), cut.shows);
        EXPECT_EQ(storedPassword(p), cut.shows);
        EXPECT_TRUE(WaitFor([&] { return holds(read(userConfig), cut.shows); }, 10s)) << read(userConfig);
        EXPECT_FALSE(platform::PathExists(p.file("support.pwd.new")));
        again.endLauncher();
    }

    LauncherProcess last(profile);
    HWND mw3 = settled(last, ui::texts::kRemoveText);
    ASSERT_TRUE(mw3);
    PostMessageW(drive::ReadWindow(mw3).installButton, BM_CLICK, 0, 0);
    EXPECT_TRUE(WaitFor([&] { return caption(mw3) == ui::texts::kInstallText; }, kRunLimit)) << caption(mw3);
    last.endLauncher();
}

}  // namespace
