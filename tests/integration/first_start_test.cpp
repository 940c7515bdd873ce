// What a person sees in the first seconds of a first start on a clean profile: the real launcher
// under Wine with the demo engine embedded.

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "platform/files.h"
#include "engine/win_util.h"
#include "support/launcher_process.h"
#include "support/profile.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LauncherProcess;
using testsupport::TempDir;
using testsupport::WaitFor;

struct TopWindow {
    HWND hwnd;
    DWORD pid;
    std::string title;
    RECT rect;
};

std::vector<TopWindow> visibleTopLevelWindows() {
    std::vector<TopWindow> out;
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            if (!IsWindowVisible(h))
                return TRUE;
            TopWindow w{h, 0, "", {}};
            GetWindowThreadProcessId(h, &w.pid);
            wchar_t title[256] = {};
            // Reads the stored caption without sending a message to a window that may be busy.
            InternalGetWindowText(h, title, 256);
            w.title = base::Narrow(title);
            GetWindowRect(h, &w.rect);
            reinterpret_cast<std::vector<TopWindow>*>(lp)->push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

std::string imageOf(DWORD pid) {
    base::UniqueHandle p(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!p)
        return "";
    wchar_t image[MAX_PATH * 2] = {};
    DWORD n = MAX_PATH * 2;
    return QueryFullProcessImageNameW(p.get(), 0, image, &n) ? base::Narrow(std::wstring(image, n)) : "";
}

// `root` and every process it started, their children's children included (by parent id, from
// one snapshot).
std::set<DWORD> processTree(DWORD root) {
    std::vector<std::pair<DWORD, DWORD>> links;  // process, parent
    base::UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof(pe);
    for (BOOL ok = Process32FirstW(snap.get(), &pe); ok; ok = Process32NextW(snap.get(), &pe))
        links.emplace_back(pe.th32ProcessID, pe.th32ParentProcessID);
    std::set<DWORD> tree{root};
    for (size_t grown = 1; grown;) {
        grown = 0;
        for (const auto& [pid, parent] : links)
            if (tree.count(parent) && tree.insert(pid).second)
                ++grown;
    }
    return tree;
}

// Running processes whose image lies in `dir`.
std::vector<DWORD> processesUnder(const std::string& dir) {
    std::vector<DWORD> out;
    const std::string prefix = base::AsciiLower(dir + "\\");
    base::UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof(pe);
    for (BOOL ok = Process32FirstW(snap.get(), &pe); ok; ok = Process32NextW(snap.get(), &pe))
        if (base::AsciiLower(imageOf(pe.th32ProcessID)).rfind(prefix, 0) == 0)
            out.push_back(pe.th32ProcessID);
    return out;
}

std::string describe(const TopWindow& w) {
    return "pid " + std::to_string(w.pid) + " (" + imageOf(w.pid) + ") \"" + w.title + "\" " +
           std::to_string(w.rect.right - w.rect.left) + "x" + std::to_string(w.rect.bottom - w.rect.top);
}

// The engine's server and its ID question run without showing anything: of everything the
// launcher started, only the launcher itself has a visible window. A console-subsystem engine
// started without the hide flags (as the server is) gets a console window from the system; under
// Wine that window belongs to the conhost its process started, which is in the launcher's process
// tree too. Windows of processes outside that tree (the desktop shell's notification area, which
// Wine 10 shows as a window of explorer.exe) are not the launcher's doing.
TEST(FirstStart, NoWindowButTheLaunchersOwnComesUp) {
    // The desktop shell is up before the launcher, as on Windows: under Wine the prefix's desktop
    // process starts with the first window a program asks for, as a child of that program, and in
    // a fresh prefix that would be the launcher.
    ASSERT_NE(GetDesktopWindow(), nullptr);
    std::set<HWND> before;
    for (const auto& w : visibleTopLevelWindows())
        before.insert(w.hwnd);

    TempDir profile;
    LauncherProcess app(profile, {}, "", LauncherProcess::kDetached);
    ASSERT_TRUE(app.started());
    ASSERT_NE(app.findWindow(), nullptr);
    const std::string appDir = app.rootDir() + "\\app";
    // The server has been started and the engine has answered --get-id.
    ASSERT_TRUE(WaitFor(
        [&] {
            DWORD pid = app.serverPid();
            return pid != 0 && base::AsciiLower(imageOf(pid)).rfind(base::AsciiLower(appDir), 0) == 0 &&
                   GetFileAttributesW(base::Widen(app.rootDir() + "\\support.id").c_str()) != INVALID_FILE_ATTRIBUTES;
        },
        60s));
    // A console window comes up as its host starts: once every process of the launcher's tree has
    // made its first windows and waits for input, what any of them shows at start is up.
    for (DWORD pid : processTree(app.pid())) {
        base::UniqueHandle p(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        if (p)
            WaitForInputIdle(p.get(), 10000);  // at once for a process without windows
    }

    const std::vector<DWORD> engines = processesUnder(appDir);
    EXPECT_FALSE(engines.empty()) << "no engine process runs from " << appDir;
    const std::set<DWORD> tree = processTree(app.pid());
    EXPECT_GT(tree.size(), 1u) << "the launcher's process tree holds no child";
    for (const auto& w : visibleTopLevelWindows()) {
        for (DWORD pid : engines)
            EXPECT_NE(w.pid, pid) << "a visible window of the engine: " << describe(w);
        if (!before.count(w.hwnd) && tree.count(w.pid)) {
            EXPECT_EQ(w.pid, app.pid()) << "a new visible window of a process the launcher started: " << describe(w);
        }
    }
}

// Windows PowerShell costs 0.6 s to several seconds a start, and the ID of a first start once
// waited for it. No start runs it: not a first start (the stop before the extraction, the search
// for a server with no server.pid), nor a start that finds a stale server.pid and an engine of
// another version to replace, in their first refresh rounds too. The stand-in records every run
// it is given, and the test program checks that record (support/test_main.cpp).
TEST(FirstStart, CleanAndStaleStartsReachTheIDWithoutPowerShell) {
    TempDir profile;
    // The server is up and has loaded the password, the ID has been asked and kept.
    auto settled = [](const LauncherProcess& app) {
        return WaitFor(
            [&] {
                auto stamp = platform::ReadWholeFile(app.rootDir() + "\\password.stamp");
                return engine::isEngineProcessRunning(app.serverPid()) && stamp.ok() && stamp.value.size() == 64 &&
                       GetFileAttributesW(base::Widen(app.rootDir() + "\\support.id").c_str()) !=
                           INVALID_FILE_ATTRIBUTES;
            },
            60s);
    };
    std::string root;
    DWORD firstServer = 0;
    {
        SCOPED_TRACE("first start");
        testsupport::RefreshRounds rounds;
        LauncherProcess app(profile, {rounds.env()});
        ASSERT_TRUE(app.started());
        ASSERT_NE(app.findWindow(), nullptr);
        ASSERT_TRUE(settled(app));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(rounds.tick()) << "refresh round " << i;
        root = app.rootDir();
        firstServer = app.serverPid();
    }
    // The first launcher and its server are gone; server.pid names a process that has ended.
    ASSERT_FALSE(engine::isEngineProcessRunning(firstServer));
    ASSERT_FALSE(platform::WriteWholeFile(root + "\\app.stamp", "0.9.1:1"));
    {
        SCOPED_TRACE("stale server.pid, another version deployed");
        testsupport::RefreshRounds rounds;
        LauncherProcess app(profile, {rounds.env()});
        ASSERT_TRUE(app.started());
        ASSERT_NE(app.findWindow(), nullptr);
        ASSERT_TRUE(settled(app));
        EXPECT_NE(app.serverPid(), firstServer);
        EXPECT_TRUE(WaitFor([&] { return platform::ReadWholeFile(root + "\\app.stamp").value != "0.9.1:1"; }, 30s));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(rounds.tick()) << "refresh round " << i;
    }
}

}  // namespace
