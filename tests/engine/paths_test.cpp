/*
 * Checks the path arithmetic and the folders built on it. The first tests are pure text work on
 * Windows path forms; the later ones set the environment variables and check that the engine's
 * folders and file paths follow them at each call. Asking for a path must stay free of side
 * effects, which has a test of its own.
 */
#include "engine/paths.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/profile.h"

namespace {

TEST(Paths, CleanPathResolvesDotsAndSeparatorsWithoutLeavingTheRoot) {
    // What happens to a surplus ".." depends on the root. In "a\\..\\..\\x" the first one cancels
    // "a" and the second stays, giving "..\\x"; in "C:\\a\\..\\..\\x" it is dropped, as nothing
    // lies above "C:\\". "C:" without a backslash means the current folder on that drive, so it
    // becomes "C:." and not "C:\\". For a network path the server and share together are the root.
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
        EXPECT_EQ(platform::CleanPath(c.in), c.want) << c.in;
}

TEST(Paths, JoinDirAndBase) {
    EXPECT_EQ(platform::JoinPath({"C:\\Users\\x", "TavikDesk"}), "C:\\Users\\x\\TavikDesk");
    // Empty parts are skipped, so an unset variable yields a relative path and not one that starts
    // with a backslash. When all parts are empty the result is empty, not ".".
    EXPECT_EQ(platform::JoinPath({"", "AppData", "Local"}), "AppData\\Local");
    EXPECT_EQ(platform::JoinPath({"", ""}), "");
    EXPECT_EQ(platform::JoinPath({"C:\\a\\", "\\b"}), "C:\\a\\b");
    EXPECT_EQ(platform::DirName("C:\\a\\b.exe"), "C:\\a");
    EXPECT_EQ(platform::DirName("powershell"), ".");
    // The root keeps its backslash, because "C:" alone would name the drive's current folder.
    EXPECT_EQ(platform::DirName("C:\\b.exe"), "C:\\");
    EXPECT_EQ(platform::BaseName("C:\\a\\b.exe"), "b.exe");
}

TEST(Paths, FoldersFollowTheEnvironmentAndFallBack) {
    testsupport::TempProfile profile;
    // nullptr: the variable is unset; "": set but empty. Both fall back the same way.
    struct Case {
        // The first three columns are inputs, the last two results. Each folder falls back on its
        // own: with an empty local value, a roaming value of "C:\\R" and "C:\\U" as the user
        // folder, the root moves under "C:\\U\\AppData\\Local" while the config folder stays under
        // "C:\\R".
        const char* local;
        const char* roaming;
        const char* user;
        const char* root;
        const char* config;
    } cases[] = {
        {"C:\\L", "C:\\R", "C:\\U", "C:\\L\\TavikDesk", "C:\\R\\TavikDesk\\config"},
        {"C:/L/", "C:\\R\\.\\", "", "C:\\L\\TavikDesk", "C:\\R\\TavikDesk\\config"},
        {"", "", "C:\\U", "C:\\U\\AppData\\Local\\TavikDesk", "C:\\U\\AppData\\Roaming\\TavikDesk\\config"},
        {nullptr, nullptr, "C:\\U", "C:\\U\\AppData\\Local\\TavikDesk", "C:\\U\\AppData\\Roaming\\TavikDesk\\config"},
        {"", "C:\\R", "C:\\U", "C:\\U\\AppData\\Local\\TavikDesk", "C:\\R\\TavikDesk\\config"},
        {"C:\\L", nullptr, "C:\\U", "C:\\L\\TavikDesk", "C:\\U\\AppData\\Roaming\\TavikDesk\\config"},
        {"", "", "", "AppData\\Local\\TavikDesk", "AppData\\Roaming\\TavikDesk\\config"},
        {nullptr, nullptr, nullptr, "AppData\\Local\\TavikDesk", "AppData\\Roaming\\TavikDesk\\config"},
    };
    for (const auto& c : cases) {
        testsupport::SetEnv("LOCALAPPDATA", c.local);
        testsupport::SetEnv("APPDATA", c.roaming);
        testsupport::SetEnv("USERPROFILE", c.user);
        std::string root = c.root;
        EXPECT_EQ(engine::RootDir(), root);
        EXPECT_EQ(engine::ConfigDir(), c.config);
        // All the state files lie directly in the root folder, so they move with it in each row.
        EXPECT_EQ(engine::appStampPath(), root + "\\app.stamp");
        EXPECT_EQ(engine::idCachePath(), root + "\\support.id");
        EXPECT_EQ(engine::PasswordPath(), root + "\\support.pwd");
        EXPECT_EQ(engine::passwordStampPath(), root + "\\password.stamp");
        EXPECT_EQ(engine::pidPath(), root + "\\server.pid");
        EXPECT_EQ(engine::ThemePath(), root + "\\theme.txt");
    }
}

TEST(Paths, PathFunctionsCreateNothing) {
    testsupport::TempProfile profile;
    // The second round empties both variables, so the fallback paths are asked for as well; the
    // last check below looks for folders made there.
    for (bool fallback : {false, true}) {
        if (fallback) {
            testsupport::SetEnv("LOCALAPPDATA", "");
            testsupport::SetEnv("APPDATA", "");
        }
        (void)engine::RootDir();
        (void)engine::ConfigDir();
        (void)engine::appStampPath();
        (void)engine::idCachePath();
        (void)engine::PasswordPath();
        (void)engine::passwordStampPath();
        (void)engine::pidPath();
        (void)engine::ThemePath();
        (void)platform::ExeDir();
    }
    EXPECT_FALSE(platform::PathExists(profile.localAppData() + "\\TavikDesk"));
    EXPECT_FALSE(platform::PathExists(profile.appData() + "\\TavikDesk"));
    EXPECT_FALSE(platform::PathExists(profile.dir() + "\\AppData"));
}

TEST(Paths, ExeDirIsTheFolderOfTheRunningProgram) {
    std::string dir = platform::ExeDir();
    EXPECT_EQ(dir, platform::DirName(platform::ExePath()));
    // Ties the test to the program's file name: renaming the test executable means changing it
    // here.
    EXPECT_TRUE(platform::PathExists(dir + "\\engine_tests.exe"));
}

}  // namespace
