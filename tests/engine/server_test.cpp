#include "engine/server.h"

#include <windows.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "engine/deploy.h"
#include "engine/engine.h"
#include "engine/engine_processes.h"
#include "platform/files.h"
#include "engine/password.h"
#include "engine/paths.h"
#include "engine/win_util.h"
#include "support/profile.h"
#include "testing/behaviour_helpers/scm_service.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string fileText(const std::string& path) {
    auto r = platform::ReadWholeFile(path);
    return r.ok() ? r.value : std::string("<unreadable>");
}

// PIDs of the demo engine's "--server" starts in its log (TAVIK_DEMO_LOG), in order.
std::vector<int64_t> serverStartsIn(const std::string& log) {
    std::vector<int64_t> pids;
    std::istringstream in(platform::ReadWholeFile(log).value);
    std::string line;
    while (std::getline(in, line)) {
        size_t space = line.find(' ');
        if (space != std::string::npos && line.substr(space + 1) == "--server")
            pids.push_back(std::stoll(line.substr(0, space)));
    }
    return pids;
}

// PIDs of the running TavikDesk.exe processes whose image lies under `dir`.
std::vector<int64_t> enginesRunningUnder(const std::string& dir) {
    std::vector<int64_t> pids;
    std::string prefix = base::AsciiLower(dir) + "\\";
    base::UniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap)
        return pids;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof(pe);
    for (BOOL ok = Process32FirstW(snap.get(), &pe); ok; ok = Process32NextW(snap.get(), &pe)) {
        if (_wcsicmp(pe.szExeFile, L"TavikDesk.exe") != 0)
            continue;
        std::string image = base::AsciiLower(engine::processImageName(pe.th32ProcessID));
        if (image.rfind(prefix, 0) == 0)
            pids.push_back(pe.th32ProcessID);
    }
    return pids;
}

uint64_t fileTimeTicks(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

// Runs the demo engine from its build folder, outside the profile (as the engine's service
// does); returns the process handle.
base::UniqueHandle startDemoEngine(const std::string& arg) {
    std::wstring exe = base::Widen(platform::JoinPath({testsupport::DemoAppDir(), "TavikDesk.exe"}));
    std::wstring cmd = L"\"" + exe + L"\" " + base::Widen(arg);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi))
        return {};
    CloseHandle(pi.hThread);
    return base::UniqueHandle(pi.hProcess);
}

// Starts a program copied to `exe` (its folder made first) with one argument; the process handle.
// With `dacl` (SDDL) the process object gets that DACL: other openers get only what it grants,
// as a standard user gets from a service's process.
base::UniqueHandle startCopyOf(const std::string& program, const std::string& exe, const std::string& arg,
                               const wchar_t* dacl = nullptr) {
    if (platform::MkdirAll(platform::DirName(exe)) ||
        !CopyFileW(base::Widen(program).c_str(), base::Widen(exe).c_str(), FALSE))
        return {};
    std::wstring wexe = base::Widen(exe);
    std::wstring cmd = L"\"" + wexe + L"\" " + base::Widen(arg);
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, FALSE};
    base::UniqueLocalMem sd;
    if (dacl) {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(dacl, SDDL_REVISION_1, &sa.lpSecurityDescriptor,
                                                                  nullptr))
            return {};
        sd.reset(sa.lpSecurityDescriptor);
    }
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(wexe.c_str(), cmd.data(), dacl ? &sa : nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi))
        return {};
    CloseHandle(pi.hThread);
    return base::UniqueHandle(pi.hProcess);
}

class Supervision : public ::testing::Test {
protected:
    testsupport::TempProfile profile_;
    testsupport::TempDir logs_;
    std::string demoLog_ = logs_.path() + "\\demo.log";
    testsupport::ScopedEnv demoLogEnv_{"TAVIK_DEMO_LOG", demoLog_.c_str()};
    std::set<int64_t> serversSeen_;

    void TearDown() override {
        // Every server a test started ends with it: those it logged (one started elsewhere
        // included) and every engine still running from the profile, as a slow start may not
        // have reached its log line yet.
        noteServers();
        for (int64_t pid : enginesRunningUnder(profile_.dir()))
            serversSeen_.insert(pid);
        for (int64_t pid : serversSeen_) {
            if (base::AsciiLower(platform::BaseName(engine::processImageName(static_cast<uint32_t>(pid)))) !=
                "tavikdesk.exe")
                continue;
            base::UniqueHandle h(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
            if (h && TerminateProcess(h.get(), 1))
                WaitForSingleObject(h.get(), 5000);
        }
    }

    void noteServers() {
        for (int64_t pid : serverStartsIn(demoLog_))
            serversSeen_.insert(pid);
    }
    // Forgets what the logs hold so far (the servers stay on the list to end).
    void clearLogs() {
        noteServers();
        (void)platform::RemoveFile(demoLog_);
    }
    void deploy() {
        auto err = engine::EnsureExtracted();
        ASSERT_FALSE(err) << err.message();
        clearLogs();
    }
    std::vector<int64_t> serverStarts() { return serverStartsIn(demoLog_); }
    // Brings up a first server and clears the logs once it has logged its start.
    void startFirstServer(const std::string& password) {
        auto err = engine::EnsureServerRunning(password);
        ASSERT_FALSE(err) << err.message();
        ASSERT_EQ(serverStartsAtLeast(1).size(), 1u);
        clearLogs();
    }
    // The logged server starts once there are at least `n` (a loaded machine may take a while
    // to bring a child as far as its log line), or what there is after 10 s.
    std::vector<int64_t> serverStartsAtLeast(size_t n) {
        auto end = Clock::now() + 10s;
        auto starts = serverStarts();
        while (starts.size() < n && Clock::now() < end) {
            std::this_thread::sleep_for(50ms);
            starts = serverStarts();
        }
        return starts;
    }
};

TEST_F(Supervision, StartsTheServerWhenNoneRunsAndMarksThePasswordLoaded) {
    ASSERT_NO_FATAL_FAILURE(deploy());
    const std::string password = "Kx7mPq2w";
    // An older launcher's disabled per-user engine comes back on the way.
    std::string legacy = engine::legacyRustDeskPath();
    ASSERT_FALSE(platform::MkdirAll(platform::DirName(legacy)));
    ASSERT_FALSE(platform::WriteWholeFile(legacy + ".tavik_disabled", "legacy"));

    auto err = engine::EnsureServerRunning(password);
    ASSERT_FALSE(err) << err.message();

    auto starts = serverStartsAtLeast(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(engine::readServerPID(), starts[0]);
    EXPECT_TRUE(engine::isPIDRunning(starts[0]));
    EXPECT_EQ(base::AsciiLower(engine::processImageName(static_cast<uint32_t>(starts[0]))),
              base::AsciiLower(platform::JoinPath({engine::appDir(), "TavikDesk.exe"})));
    EXPECT_EQ(fileText(engine::passwordStampPath()), engine::PasswordDigest(password));
    EXPECT_TRUE(engine::IsServerAlive());
    EXPECT_EQ(fileText(legacy), "legacy");
    EXPECT_FALSE(platform::PathExists(legacy + ".tavik_disabled"));
}

TEST_F(Supervision, LeavesALoadedRunningServerAlone) {
    ASSERT_NO_FATAL_FAILURE(deploy());
    ASSERT_NO_FATAL_FAILURE(startFirstServer("Kx7mPq2w"));
    int64_t pid = engine::readServerPID();
    ASSERT_TRUE(engine::isPIDRunning(pid));

    ASSERT_FALSE(engine::EnsureServerRunning("Kx7mPq2w"));
    EXPECT_TRUE(serverStarts().empty());
    EXPECT_EQ(engine::readServerPID(), pid);
    EXPECT_TRUE(engine::isPIDRunning(pid));
}

TEST_F(Supervision, RestartsTheServerWhenThePasswordChanged) {
    ASSERT_NO_FATAL_FAILURE(deploy());
    ASSERT_NO_FATAL_FAILURE(startFirstServer("first-Pass"));
    int64_t oldPid = engine::readServerPID();
    base::UniqueHandle oldServer(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                             static_cast<DWORD>(oldPid)));
    ASSERT_TRUE(oldServer);

    // The new password raises the reload marker (ApplyLockedConfig inside).
    ASSERT_FALSE(engine::EnsureServerRunning("second-Pass"));

    EXPECT_EQ(WaitForSingleObject(oldServer.get(), 0), WAIT_OBJECT_0) << "the old server still runs";
    auto starts = serverStartsAtLeast(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(starts[0], oldPid);
    EXPECT_EQ(engine::readServerPID(), starts[0]);
    EXPECT_TRUE(engine::isPIDRunning(starts[0]));
    EXPECT_EQ(fileText(engine::passwordStampPath()), engine::PasswordDigest("second-Pass"));

    // The new server was created at least the pause after the old one ended.
    base::UniqueHandle newServer(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(starts[0])));
    ASSERT_TRUE(newServer);
    FILETIME created, exited, kernel, user, unused;
    ASSERT_TRUE(GetProcessTimes(oldServer.get(), &unused, &exited, &kernel, &user));
    ASSERT_TRUE(GetProcessTimes(newServer.get(), &created, &unused, &kernel, &user));
    ASSERT_NE(fileTimeTicks(exited), 0u);
    EXPECT_GE(int64_t(fileTimeTicks(created)) - int64_t(fileTimeTicks(exited)), 490 * 10000);
}

TEST_F(Supervision, FindsAServerStartedElsewhereWhenServerPidIsStale) {
    ASSERT_NO_FATAL_FAILURE(deploy());
    const std::string password = "Kx7mPq2w";
    ASSERT_FALSE(engine::ApplyLockedConfig(password, true));
    engine::markPasswordLoaded(password);

    // The engine as its Windows service runs it: a copy in an app folder of its own.
    base::UniqueHandle elsewhere =
        startCopyOf(platform::JoinPath({testsupport::DemoAppDir(), "TavikDesk.exe"}),
                    platform::JoinPath({logs_.path(), "service", "app", "TavikDesk.exe"}), "--server");
    ASSERT_TRUE(elsewhere);
    int64_t elsewherePid = GetProcessId(elsewhere.get());
    serversSeen_.insert(elsewherePid);
    ASSERT_EQ(serverStartsAtLeast(1), std::vector<int64_t>{elsewherePid});  // logged before the log is cleared
    // A PID that has ended; the handle stays open so the number cannot be given out again.
    base::UniqueHandle dead = startDemoEngine("--cm");
    ASSERT_TRUE(dead);
    ASSERT_EQ(WaitForSingleObject(dead.get(), 10000), WAIT_OBJECT_0);
    engine::writeServerPID(GetProcessId(dead.get()));
    clearLogs();

    ASSERT_FALSE(engine::EnsureServerRunning(password));
    EXPECT_EQ(engine::readServerPID(), elsewherePid);
    EXPECT_TRUE(serverStarts().empty());
    EXPECT_EQ(WaitForSingleObject(elsewhere.get(), 0), WAIT_TIMEOUT);
}

// While the engine's service runs, its own server is the one server: none of ours is started,
// and the service's counts as alive even where it cannot be found (a standard user may not be
// able to open it; here it is ended, so that nothing can be found at all). Once the service is
// removed, ours is started again.
TEST_F(Supervision, WhileTheServiceRunsNoServerOfOursIsStarted) {
    behaviour::ServiceCleanup cleanup(L"TavikDesk");
    ASSERT_NO_FATAL_FAILURE(deploy());
    const std::string password = "Kx7mPq2w";
    ASSERT_FALSE(engine::ApplyLockedConfig(password, true));  // the marker asks for a reload
    base::UniqueHandle dead = startDemoEngine("--cm");
    ASSERT_TRUE(dead);
    ASSERT_EQ(WaitForSingleObject(dead.get(), 10000), WAIT_OBJECT_0);
    const int64_t deadPid = GetProcessId(dead.get());
    engine::writeServerPID(deadPid);

    const std::string demo = platform::JoinPath({testsupport::DemoAppDir(), "TavikDesk.exe"});
    ASSERT_TRUE(behaviour::CreateDemandService(L"TavikDesk", L"\"" + base::Widen(demo) + L"\" --service"));
    ASSERT_TRUE(behaviour::StartServiceNamed(L"TavikDesk"));
    // The service's own server ended: whatever the search may find, it is not that one.
    for (int i = 0; i < 50 && engine::findServerProcesses().servers.empty(); ++i)
        std::this_thread::sleep_for(100ms);
    for (uint32_t pid : engine::findServerProcesses().servers) {
        if (base::AsciiLower(engine::processImageName(pid)) != base::AsciiLower(demo))
            continue;
        base::UniqueHandle h(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        ASSERT_TRUE(h && TerminateProcess(h.get(), 1));
        WaitForSingleObject(h.get(), 5000);
    }
    clearLogs();

    EXPECT_TRUE(engine::IsServerAlive());
    ASSERT_FALSE(engine::EnsureServerRunning(password));
    EXPECT_TRUE(serverStartsAtLeast(1).empty()) << "a server of ours was started beside the service's";
    EXPECT_TRUE(enginesRunningUnder(engine::appDir()).empty());
    EXPECT_EQ(engine::readServerPID(), deadPid) << "server.pid was pointed elsewhere";
    EXPECT_TRUE(platform::PathExists(engine::EnginePath())) << "the user's engine stays deployed";

    ASSERT_TRUE(behaviour::DeleteServiceNamed(L"TavikDesk"));
    EXPECT_FALSE(engine::IsServerAlive());
    ASSERT_FALSE(engine::EnsureServerRunning(password));
    auto starts = serverStartsAtLeast(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(engine::readServerPID(), starts[0]);
    EXPECT_EQ(base::AsciiLower(engine::processImageName(static_cast<uint32_t>(starts[0]))),
              base::AsciiLower(engine::EnginePath()));
}

// A launcher whose folder name holds "--server" matches the search too; listed before the real
// server, it must not hide it (a second server would be started). Both start orders, as the
// system's list may follow either.
TEST_F(Supervision, ALauncherThatLooksLikeAServerDoesNotHideTheRealOne) {
    ASSERT_NO_FATAL_FAILURE(deploy());
    const std::string password = "Kx7mPq2w";
    const std::string hanger = testsupport::BinPath("hanger.exe");
    const std::string engineExe = platform::JoinPath({testsupport::DemoAppDir(), "TavikDesk.exe"});
    for (bool strangerFirst : {true, false}) {
        SCOPED_TRACE(strangerFirst ? "the look-alike started first" : "the server started first");
        ASSERT_FALSE(engine::ApplyLockedConfig(password, true));
        engine::markPasswordLoaded(password);
        const std::string strangerExe = platform::JoinPath({logs_.path(), strangerFirst ? "a" : "b", "x--server",
                                                          "TavikDesk.exe"});
        const std::string serverExe =
            platform::JoinPath({logs_.path(), strangerFirst ? "a" : "b", "service", "app", "TavikDesk.exe"});
        base::UniqueHandle stranger, server;
        if (strangerFirst)
            stranger = startCopyOf(hanger, strangerExe, "x");
        server = startCopyOf(engineExe, serverExe, "--server");
        if (!strangerFirst)
            stranger = startCopyOf(hanger, strangerExe, "x");
        ASSERT_TRUE(stranger);
        ASSERT_TRUE(server);
        const int64_t serverPid = GetProcessId(server.get());
        serversSeen_.insert(serverPid);
        ASSERT_EQ(serverStartsAtLeast(1), std::vector<int64_t>{serverPid});
        base::UniqueHandle dead = startDemoEngine("--cm");
        ASSERT_TRUE(dead);
        ASSERT_EQ(WaitForSingleObject(dead.get(), 10000), WAIT_OBJECT_0);
        engine::writeServerPID(GetProcessId(dead.get()));
        clearLogs();

        ASSERT_FALSE(engine::EnsureServerRunning(password));
        EXPECT_EQ(engine::readServerPID(), serverPid);
        EXPECT_TRUE(serverStarts().empty()) << "a second server was started";
        for (HANDLE h : {stranger.get(), server.get()}) {
            TerminateProcess(h, 1);
            WaitForSingleObject(h, 5000);
        }
        TearDown();
        serversSeen_.clear();
        clearLogs();
    }
}

// A server whose command line cannot be read (the service's, as a standard user sees it) is named
// as such by the search, but not taken for ours: ours is started beside it, and it runs on.
TEST_F(Supervision, AServerThatCannotBeReadIsNotTakenForOurs) {
    ASSERT_NO_FATAL_FAILURE(deploy());
    const std::string password = "Kx7mPq2w";
    ASSERT_FALSE(engine::ApplyLockedConfig(password, true));
    engine::markPasswordLoaded(password);
    // Open to SYNCHRONIZE only; our own handle from CreateProcess can still end it.
    base::UniqueHandle closed = startCopyOf(platform::JoinPath({testsupport::DemoAppDir(), "TavikDesk.exe"}),
                                            platform::JoinPath({logs_.path(), "service", "app", "TavikDesk.exe"}),
                                            "--server", L"D:(A;;0x00100000;;;WD)");
    ASSERT_TRUE(closed);
    const DWORD closedPid = GetProcessId(closed.get());
    ASSERT_EQ(serverStartsAtLeast(1), std::vector<int64_t>{closedPid});
    base::UniqueHandle dead = startDemoEngine("--cm");
    ASSERT_TRUE(dead);
    ASSERT_EQ(WaitForSingleObject(dead.get(), 10000), WAIT_OBJECT_0);
    engine::writeServerPID(GetProcessId(dead.get()));
    clearLogs();

    engine::ServerSearch search = engine::findServerProcesses();
    EXPECT_TRUE(std::any_of(search.unreadable.begin(), search.unreadable.end(),
                            [&](const auto& p) { return p.pid == closedPid; }));
    ASSERT_FALSE(engine::EnsureServerRunning(password));
    auto starts = serverStartsAtLeast(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(starts[0], closedPid);
    EXPECT_EQ(engine::readServerPID(), starts[0]);
    EXPECT_TRUE(engine::isEngineProcessRunning(starts[0]));
    EXPECT_EQ(WaitForSingleObject(closed.get(), 0), WAIT_TIMEOUT) << "the unreadable server was ended";
    TerminateProcess(closed.get(), 1);
    WaitForSingleObject(closed.get(), 5000);
}

// A PID is only a number: after a reboot or a crash another program may hold the one recorded,
// and the query also matches a launcher whose folder name holds "--server". None of them is
// taken for the server: one is started and recorded, and the stranger is left alone.
TEST_F(Supervision, APidThatIsNotAnEngineIsNotTakenForTheServer) {
    const std::string hanger = testsupport::BinPath("hanger.exe");
    struct Case {
        const char* name;
        std::string exe;   // where the stranger runs from
        const char* arg;
        bool recorded;     // its PID in server.pid (else server.pid names a dead process)
    } cases[] = {
        {"another program", platform::JoinPath({logs_.path(), "notepad", "notepad.exe"}), "x", true},
        {"the launcher itself", platform::JoinPath({logs_.path(), "Downloads", "TavikDesk.exe"}), "x", true},
        {"a launcher the query finds", platform::JoinPath({logs_.path(), "x--server", "TavikDesk.exe"}), "x", false},
    };
    ASSERT_NO_FATAL_FAILURE(deploy());
    const std::string password = "Kx7mPq2w";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(engine::ApplyLockedConfig(password, true));
        engine::markPasswordLoaded(password);
        base::UniqueHandle stranger = startCopyOf(hanger, c.exe, c.arg);
        ASSERT_TRUE(stranger);
        DWORD strangerPid = GetProcessId(stranger.get());
        base::UniqueHandle dead = startDemoEngine("--cm");
        ASSERT_TRUE(dead);
        ASSERT_EQ(WaitForSingleObject(dead.get(), 10000), WAIT_OBJECT_0);
        engine::writeServerPID(c.recorded ? strangerPid : GetProcessId(dead.get()));
        clearLogs();

        ASSERT_FALSE(engine::EnsureServerRunning(password));
        auto starts = serverStartsAtLeast(1);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(engine::readServerPID(), starts[0]);
        EXPECT_TRUE(engine::isEngineProcessRunning(starts[0]));
        EXPECT_EQ(fileText(engine::passwordStampPath()), engine::PasswordDigest(password));
        EXPECT_EQ(WaitForSingleObject(stranger.get(), 0), WAIT_TIMEOUT) << "the stranger was ended";
        TerminateProcess(stranger.get(), 1);
        WaitForSingleObject(stranger.get(), 5000);
        // The next case starts from no server at all.
        TearDown();
        serversSeen_.clear();
        clearLogs();
    }
}

TEST(ServerSteps, EngineImagesAreTheAppFolderCopiesOnly) {
    struct Case {
        const char* path;
        bool engine, launcher;
    } cases[] = {
        {"C:\\Users\\a\\AppData\\Local\\TavikDesk\\app\\TavikDesk.exe", true, false},
        {"C:\\Users\\a\\AppData\\Local\\TavikDesk\\APP\\tavikdesk.EXE", true, false},
        {"C:\\Users\\a\\Downloads\\TavikDesk.exe", false, true},
        {"C:\\x--server\\TavikDesk.exe", false, true},
        {"C:\\build\\demo_app\\TavikDesk.exe", false, true},
        {"C:\\TavikDesk\\app\\notepad.exe", false, false},
        {"C:\\TavikDesk\\app\\TavikDesk.exe.bak", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::isEngineImage(c.path), c.engine) << c.path;
        EXPECT_EQ(engine::isLauncherImage(c.path), c.launcher) << c.path;
    }
}

TEST_F(Supervision, OverlappingCallsStartOneServer) {
    // A clean profile: nothing deployed, no marker.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (engine::EnsureServerRunning("Kx7mPq2w"))
                ++failures;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Counted as processes, which exist from the moment they are created.
    auto running = enginesRunningUnder(profile_.dir());
    EXPECT_EQ(running.size(), 1u);
    ASSERT_FALSE(running.empty());
    EXPECT_EQ(engine::readServerPID(), running[0]);
    EXPECT_EQ(serverStartsAtLeast(1), running);
}

TEST_F(Supervision, AServerThatNeverComesUpIsNoErrorAndKeepsTheReloadMarker) {
    ASSERT_NO_FATAL_FAILURE(deploy());
    // Every server is ended as soon as its PID is recorded. (A server that exits by itself does
    // not serve: on a loaded machine it may not have reached its main by the first check.)
    std::atomic<bool> stop{false};
    std::atomic<int> killed{0};
    std::thread killer([&] {
        while (!stop) {
            int64_t pid = engine::readServerPID();
            if (pid > 0) {
                base::UniqueHandle h(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
                if (h && WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT && TerminateProcess(h.get(), 1))
                    ++killed;
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    const std::string password = "Kx7mPq2w";
    auto start = Clock::now();
    auto err = engine::EnsureServerRunning(password);
    auto took = Clock::now() - start;
    stop = true;
    killer.join();
    EXPECT_FALSE(err) << err.message();
    EXPECT_GE(took, engine::kServerStartDeadline);
    EXPECT_EQ(killed.load(), 1);  // started once, not again within the call
    EXPECT_TRUE(engine::passwordNeedsServerReload(password));
    EXPECT_EQ(fileText(engine::passwordStampPath()), "reload:" + engine::PasswordDigest(password));
    EXPECT_FALSE(engine::IsServerAlive());
}

TEST(ServerSteps, LegacyRenameTable) {
    struct Case {
        const char* name;
        bool exe, disabled;          // before
        const char* wantExe;         // content after, nullptr for missing
        bool wantDisabled;
    } cases[] = {
        {"only the disabled copy: renamed back", false, true, "disabled", false},
        {"both: nothing renamed", true, true, "current", true},
        {"only the engine: left alone", true, false, "current", false},
        {"neither: nothing appears", false, false, nullptr, false},
    };
    for (const auto& c : cases) {
        testsupport::TempProfile profile;
        std::string exe = platform::JoinPath({profile.localAppData(), "rustdesk", "rustdesk.exe"});
        EXPECT_EQ(engine::legacyRustDeskPath(), exe);
        ASSERT_FALSE(platform::MkdirAll(platform::DirName(exe)));
        if (c.exe) {
            ASSERT_FALSE(platform::WriteWholeFile(exe, "current"));
        }
        if (c.disabled) {
            ASSERT_FALSE(platform::WriteWholeFile(exe + ".tavik_disabled", "disabled"));
        }
        engine::restoreLegacyRustDeskBinary();
        if (c.wantExe) {
            EXPECT_EQ(fileText(exe), c.wantExe) << c.name;
        } else {
            EXPECT_FALSE(platform::PathExists(exe)) << c.name;
        }
        EXPECT_EQ(platform::PathExists(exe + ".tavik_disabled"), c.wantDisabled) << c.name;
        if (c.disabled && c.exe) {
            EXPECT_EQ(fileText(exe + ".tavik_disabled"), "disabled") << c.name;
        }
    }
}

// The refresh loop leaves a start under way to its caller; it must see the call another thread
// is in, and nothing once it has returned.
TEST_F(Supervision, AStartUnderWayIsSeenFromAnotherThread) {
    ASSERT_NO_FATAL_FAILURE(deploy());
    EXPECT_FALSE(engine::ServerStartInProgress());
    std::atomic<bool> done{false};
    std::thread call([&] {
        (void)engine::EnsureServerRunning("Kx7mPq2w");
        done = true;
    });
    // The call lasts at least one alive check (400 ms) after the start.
    bool seen = false;
    while (!done) {
        seen = seen || engine::ServerStartInProgress();
        std::this_thread::sleep_for(5ms);
    }
    call.join();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(engine::ServerStartInProgress());
}

}  // namespace
