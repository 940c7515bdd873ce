#include "engine/paths.h"

#include <gtest/gtest.h>

#include "engine/files.h"
#include "support/profile.h"

namespace {

TEST(Paths, CleanPathTable) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"", "."},
        {".", "."},
        {"a/b/c", "a\\b\\c"},
        {"a\\.\\b", "a\\b"},
        {"a\\..\\b", "b"},
        {"a\\b\\..\\..", "."},
        {"..\\a", "..\\a"},
        {"a\\..\\..\\x", "..\\x"},
        {"C:\\a\\..\\..\\x", "C:\\x"},
        {"C:/x//y/", "C:\\x\\y"},
        {"C:", "C:."},
        {"C:x\\..", "C:."},
        {"\\x\\..\\..\\y", "\\y"},
        {"\\\\server\\share\\a\\..\\..", "\\\\server\\share\\"},
        {"//server/share/x", "\\\\server\\share\\x"},
        {"\\\\?\\C:\\a\\.\\b", "\\\\?\\C:\\a\\b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::CleanPath(c.in), c.want) << c.in;
}

TEST(Paths, JoinDirAndBase) {
    EXPECT_EQ(engine::JoinPath({"C:\\Users\\x", "TavikDesk"}), "C:\\Users\\x\\TavikDesk");
    EXPECT_EQ(engine::JoinPath({"", "AppData", "Local"}), "AppData\\Local");
    EXPECT_EQ(engine::JoinPath({"", ""}), "");
    EXPECT_EQ(engine::JoinPath({"C:\\a\\", "\\b"}), "C:\\a\\b");
    EXPECT_EQ(engine::DirName("C:\\a\\b.exe"), "C:\\a");
    EXPECT_EQ(engine::DirName("powershell"), ".");
    EXPECT_EQ(engine::DirName("C:\\b.exe"), "C:\\");
    EXPECT_EQ(engine::BaseName("C:\\a\\b.exe"), "b.exe");
}

TEST(Paths, FoldersFollowTheEnvironmentAndFallBack) {
    testsupport::TempProfile profile;
    struct Case {
        const char* local;
        const char* roaming;
        const char* user;
        const char* root;
        const char* config;
    } cases[] = {
        {"C:\\L", "C:\\R", "C:\\U", "C:\\L\\TavikDesk", "C:\\R\\TavikDesk\\config"},
        {"", "", "C:\\U", "C:\\U\\AppData\\Local\\TavikDesk", "C:\\U\\AppData\\Roaming\\TavikDesk\\config"},
        {"", "C:\\R", "C:\\U", "C:\\U\\AppData\\Local\\TavikDesk", "C:\\R\\TavikDesk\\config"},
        {"", "", "", "AppData\\Local\\TavikDesk", "AppData\\Roaming\\TavikDesk\\config"},
    };
    for (const auto& c : cases) {
        testsupport::SetEnv("LOCALAPPDATA", c.local);
        testsupport::SetEnv("APPDATA", c.roaming);
        testsupport::SetEnv("USERPROFILE", c.user);
        EXPECT_EQ(engine::RootDir(), c.root);
        EXPECT_EQ(engine::ConfigDir(), c.config);
        EXPECT_EQ(engine::pidPath(), std::string(c.root) + "\\server.pid");
        EXPECT_EQ(engine::PasswordPath(), std::string(c.root) + "\\support.pwd");
    }
}

TEST(Paths, PathFunctionsCreateNothing) {
    testsupport::TempProfile profile;
    (void)engine::RootDir();
    (void)engine::ConfigDir();
    (void)engine::appStampPath();
    (void)engine::idCachePath();
    (void)engine::passwordStampPath();
    (void)engine::ThemePath();
    EXPECT_FALSE(engine::PathExists(profile.localAppData() + "\\TavikDesk"));
    EXPECT_FALSE(engine::PathExists(profile.appData() + "\\TavikDesk"));
}

TEST(Paths, ExeDirIsTheFolderOfTheRunningProgram) {
    std::string dir = engine::ExeDir();
    EXPECT_EQ(dir, engine::DirName(engine::ExePath()));
    EXPECT_TRUE(engine::PathExists(dir + "\\engine_tests.exe"));
}

}  // namespace
