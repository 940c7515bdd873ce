// What a few weeks on an ordinary computer do to the launcher, on the real TavikDesk.exe under
// Wine with the demo engine: PIDs handed to other programs after a reboot, state files held by a
// scanner, an engine that never answers, and the windows a second start may bring forward.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "drive/window.h"
#include "platform/files.h"
#include "engine/paths.h"
#include "engine/single_instance.h"
#include "engine/win_util.h"
#include "support/file_holder.h"
#include "support/launcher_process.h"
#include "support/profile.h"
#include "ui/tray.h"
#include "ui/ui_thread.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LauncherProcess;
using testsupport::TempDir;
using testsupport::WaitFor;

std::string fileBytes(const std::string& path) {
    auto r = platform::ReadWholeFile(path);
    return r.ok() ? r.value : "<unreadable: " + r.error.message() + ">";
}

// The engine server once server.pid names a running engine process; 0 after limit.
DWORD liveEngineServer(const LauncherProcess& app, std::chrono::milliseconds limit) {
    DWORD pid = 0;
    WaitFor([&] { return engine::isEngineProcessRunning(pid = app.serverPid()); }, limit);
    return engine::isEngineProcessRunning(pid) ? pid : 0;
}

// A profile after a first start: the engine deployed, its configuration, password and ID in
// place, its server running (it goes when `first` goes).
void warmUp(std::unique_ptr<LauncherProcess>& first, const TempDir& profile) {
    first = std::make_unique<LauncherProcess>(profile);
    ASSERT_TRUE(first->started());
    ASSERT_NE(first->findWindow(), nullptr);
    ASSERT_NE(liveEngineServer(*first, 60s), 0u) << "no engine server";
    ASSERT_TRUE(WaitFor([&] { return platform::PathExists(first->rootDir() + "\\support.id"); }, 60s));
    ASSERT_TRUE(WaitFor([&] { return fileBytes(first->rootDir() + "\\password.stamp").size() == 64; }, 30s));
    first->endLauncher();
}

// A program that is not the engine, running from `exe` until the object goes.
struct Stranger {
    base::UniqueHandle process;
    explicit Stranger(const std::string& exe) {
        if (platform::MkdirAll(platform::DirName(exe)) ||
            !CopyFileW(base::Widen(testsupport::BinPath("hanger.exe")).c_str(), base::Widen(exe).c_str(), FALSE))
            return;
        std::wstring wexe = base::Widen(exe);
        std::wstring cmd = L"\"" + wexe + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(wexe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                           &pi)) {
            CloseHandle(pi.hThread);
            process.reset(pi.hProcess);
        }
    }
    ~Stranger() {
        if (process) {
            TerminateProcess(process.get(), 1);
            WaitForSingleObject(process.get(), 5000);
        }
    }
    DWORD pid() const { return GetProcessId(process.get()); }
};

// After a reboot server.pid names whatever program got that number: a Notepad, or the launcher
// itself. Neither is taken for the engine server: one is started and recorded.
TEST(Resilience, ARecycledServerPidStillGetsTheServerStarted) {
    TempDir profile, elsewhere;
    std::unique_ptr<LauncherProcess> first;
    ASSERT_NO_FATAL_FAILURE(warmUp(first, profile));
    const std::string pidFile = first->rootDir() + "\\server.pid";
    {
        SCOPED_TRACE("another program holds the recorded PID");
        const DWORD oldServer = first->serverPid();
        base::UniqueHandle old(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, oldServer));
        ASSERT_TRUE(old);
        TerminateProcess(old.get(), 1);  // the server is gone, as after a reboot
        WaitForSingleObject(old.get(), 5000);
        Stranger notepad(elsewhere.path() + "\\Windows\\notepad.exe");
        ASSERT_TRUE(notepad.process);
        ASSERT_FALSE(platform::WriteWholeFile(pidFile, std::to_string(notepad.pid())));

        LauncherProcess app(profile);
        ASSERT_TRUE(app.started());
        ASSERT_NE(app.findWindow(), nullptr);
        DWORD server = liveEngineServer(app, 25s);
        EXPECT_NE(server, 0u) << "no engine server came up; server.pid: " << fileBytes(pidFile);
        EXPECT_NE(server, notepad.pid());
        EXPECT_EQ(WaitForSingleObject(notepad.process.get(), 0), WAIT_TIMEOUT) << "the stranger was ended";
        app.endLauncher();
        if (server) {
            base::UniqueHandle s(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, server));
            TerminateProcess(s.get(), 1);
            WaitForSingleObject(s.get(), 5000);
        }
    }
    {
        SCOPED_TRACE("the launcher's own PID is the recorded one");
        LauncherProcess app(profile, {}, "", LauncherProcess::kSuspended);
        ASSERT_TRUE(app.started());
        ASSERT_FALSE(platform::WriteWholeFile(pidFile, std::to_string(app.pid())));
        app.resume();
        ASSERT_NE(app.findWindow(), nullptr);
        DWORD server = liveEngineServer(app, 25s);
        EXPECT_NE(server, 0u) << "no engine server came up; server.pid: " << fileBytes(pidFile);
        EXPECT_NE(server, app.pid());
    }
}

// A scanner or backup program holds a state file just as the launcher starts. The file is
// waited for, not taken for a missing one: once it is let go everything is as after a normal
// start, the engine's own entries kept, the password the same, the running server not restarted.
TEST(Resilience, StateFilesHeldDuringAStartAreWaitedForAndKept) {
    TempDir profile;
    std::unique_ptr<LauncherProcess> first;
    ASSERT_NO_FATAL_FAILURE(warmUp(first, profile));
    const std::string root = first->rootDir();
    const std::string config = profile.path() + "\\Roaming\\TavikDesk\\config";
    // What the engine itself keeps in its files.
    ASSERT_FALSE(platform::WriteWholeFile(config + "\\TavikDesk.toml",
                                        fileBytes(config + "\\TavikDesk.toml") + "enc_id = 'AbCd'\nkey_pair = 'kp'\n"));
    ASSERT_FALSE(platform::WriteWholeFile(config + "\\TavikDesk2.toml",
                                        fileBytes(config + "\\TavikDesk2.toml") + "[ui]\nlast = 'x'\n"));
    const std::vector<std::string> files = {root + "\\support.pwd", root + "\\password.stamp",
                                            config + "\\TavikDesk.toml", config + "\\TavikDesk2.toml",
                                            config + "\\TavikDesk_local.toml"};
    std::map<std::string, std::string> before;
    for (const auto& f : files)
        before[f] = fileBytes(f);
    const DWORD server = first->serverPid();
    ASSERT_TRUE(engine::isEngineProcessRunning(server));

    for (const auto& held : files) {
        SCOPED_TRACE(held);
        HWND mw = nullptr;
        testsupport::RefreshRounds rounds;
        auto app = std::make_unique<LauncherProcess>(profile, std::vector<std::pair<std::string, std::string>>{rounds.env()},
                                                     "", LauncherProcess::kSuspended);
        app->leaveServer();  // the first launcher's server, which must live through every case
        {
            testsupport::FileHolder holder(held);
            ASSERT_TRUE(holder.holding());
            ASSERT_TRUE(app->started());
            app->resume();
            // A hold of 3 s, as a scanner's: a launcher that gave up would end within it.
            EXPECT_EQ(app->waitExit(3s), static_cast<DWORD>(STILL_ACTIVE));
        }
        mw = app->findWindow(30s);
        ASSERT_NE(mw, nullptr) << "exit code " << app->waitExit(0ms) << ", " << fileBytes(root + "\\last-error.txt");
        // A few rounds after the release.
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(rounds.passRoundBegunNow()) << "round " << i;
        for (const auto& f : files)
            EXPECT_EQ(fileBytes(f), before[f]) << f;
        EXPECT_EQ(first->serverPid(), server) << "the server was restarted";
        EXPECT_TRUE(engine::isEngineProcessRunning(server));
        app->endLauncher();
    }
}

// An engine that answers neither its ID nor its version must not keep the window away: the
// window's thread waits for it only a few seconds (kUiChildWait), and the rounds go on asking. The
// yardstick is the same start with an engine that answers, timed just before on the same machine,
// so that a loaded machine's slower start is not taken for a wait.
TEST(Resilience, AnEngineThatNeverAnswersDoesNotHoldTheWindow) {
    TempDir profile;
    std::unique_ptr<LauncherProcess> first;
    ASSERT_NO_FATAL_FAILURE(warmUp(first, profile));
    const std::string idCache = first->rootDir() + "\\support.id";
    auto timeToWindow = [&](const std::vector<std::pair<std::string, std::string>>& env, HWND& mw,
                            std::unique_ptr<LauncherProcess>& app) {
        EXPECT_FALSE(platform::RemoveFile(idCache));
        ULONGLONG start = GetTickCount64();
        app = std::make_unique<LauncherProcess>(profile, env);
        mw = app->started() ? app->findWindow(30s) : nullptr;
        return GetTickCount64() - start;
    };
    HWND mw = nullptr;
    std::unique_ptr<LauncherProcess> app;
    const ULONGLONG answered = timeToWindow({}, mw, app);
    ASSERT_NE(mw, nullptr);
    app->endLauncher();
    const ULONGLONG took = timeToWindow({{"TAVIK_DEMO_GETID", "hang"}, {"TAVIK_DEMO_VERSION", "hang"}}, mw, app);
    ASSERT_NE(mw, nullptr);
    const ULONGLONG bound = static_cast<ULONGLONG>(ui::kUiChildWait.count());
    std::printf("the window came after %llu ms (%llu ms with an engine that answers)\n", took, answered);
    EXPECT_LT(took, answered + bound + 2000) << "the window came after " << took << " ms";
    // The window's start ends (the tray icon and the rest after the first paint take a while on a
    // loaded machine; the engine's hang would be for ever), and then it answers at once while the
    // rounds wait for the engine.
    EXPECT_TRUE(drive::Responsive(mw, 15s)) << "the window's thread never came to its messages";
    EXPECT_TRUE(drive::Responsive(mw, 1s));
}

// The top-level windows of the launcher that a second start may bring forward: exactly the main
// window, also after the tray menu has been opened (which raises its owner on Windows).
TEST(Resilience, TheMainWindowIsTheOnlyWindowASecondStartCanTake) {
    TempDir profile;
    LauncherProcess app(profile);
    ASSERT_TRUE(app.started());
    HWND mw = app.findWindow();
    ASSERT_NE(mw, nullptr);
    auto candidates = [&] {
        std::vector<HWND> mine;
        for (HWND h : engine::otherLauncherWindows()) {
            DWORD pid = 0;
            GetWindowThreadProcessId(h, &pid);
            if (pid == app.pid())
                mine.push_back(h);
        }
        return mine;
    };
    EXPECT_EQ(candidates(), std::vector<HWND>{mw});

    SendMessageTimeoutW(mw, WM_CLOSE, 0, 0, SMTO_NORMAL, 10000, nullptr);
    PostMessageW(mw, ui::kMsgTrayCallback, ui::TrayIcon::kIconId, WM_RBUTTONUP);
    HWND menu = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
            menu = FindWindowW(L"#32768", nullptr);
            return menu && IsWindowVisible(menu);
        },
        10s))
        << "the tray menu did not open";
    PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(menu); }, 10s));
    EXPECT_EQ(candidates(), std::vector<HWND>{mw});
    EXPECT_FALSE(IsWindowVisible(mw)) << "the menu showed the hidden window";
}

}  // namespace
