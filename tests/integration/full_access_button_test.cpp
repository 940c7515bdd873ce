// Full access through the real launcher's button: Wine starts the launcher's elevated run
// without a prompt, and the Service Control Manager, the folders and the processes are real.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "drive/files.h"
#include "drive/launcher.h"
#include "drive/window.h"
#include "engine/deploy.h"
#include "platform/files.h"
#include "engine/full_access/full_access.h"
#include "engine/paths.h"
#include "engine/full_access/service_state.h"
#include "support/full_access_env.h"
#include "support/launcher_process.h"
#include "support/profile.h"
#include "support/protected_stamp.h"
#include "support/unix_host.h"
#include "testing/behaviour_helpers/scm_service.h"
#include "ui/texts.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LauncherProcess;
using testsupport::TempDir;
using testsupport::WaitFor;

const std::string kInstall = ui::texts::kInstallText;
const std::string kRemove = ui::texts::kRemoveText;
const std::string kUpdate = ui::texts::kUpdateText;
const std::string kInstalling = ui::texts::kInstallingText;

// The elevated run writes the protected copy of the engine and starts the service.
constexpr auto kRunLimit = 90s;

struct FileState {
    std::string bytes;
    FILETIME written{};
};

// Every file below `dir` with its content and last write time, by relative path.
std::map<std::string, FileState> snapshot(const std::string& dir, const std::string& rel = "") {
    std::map<std::string, FileState> out;
    WIN32_FIND_DATAW fd;
    base::UniqueFindHandle h(FindFirstFileW(base::Widen(dir + "\\*").c_str(), &fd));
    if (!h)
        return out;
    do {
        std::string name = base::Narrow(fd.cFileName);
        if (name == "." || name == "..")
            continue;
        std::string path = dir + "\\" + name, r = rel.empty() ? name : rel + "\\" + name;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            auto sub = snapshot(path, r);
            out.insert(sub.begin(), sub.end());
        } else {
            out[r] = FileState{platform::ReadWholeFile(path).value, fd.ftLastWriteTime};
        }
    } while (FindNextFileW(h.get(), &fd));
    return out;
}

std::vector<std::string> differences(const std::map<std::string, FileState>& a,
                                     const std::map<std::string, FileState>& b) {
    std::vector<std::string> out;
    for (const auto& [name, state] : a) {
        auto it = b.find(name);
        if (it == b.end())
            out.push_back(name + " gone");
        else if (it->second.bytes != state.bytes)
            out.push_back(name + " rewritten");
        else if (CompareFileTime(&it->second.written, &state.written) != 0)
            out.push_back(name + " written again");
    }
    for (const auto& [name, state] : b)
        if (!a.count(name))
            out.push_back(name + " added");
    return out;
}

// The demo engine's "--server" starts in its log (TAVIK_DEMO_LOG): the launcher's own, as the
// service's processes get none of the launcher's variables.
size_t serverStarts(const std::string& log) {
    std::string text = platform::ReadWholeFile(log).value;
    size_t n = 0;
    for (size_t at = 0; (at = text.find(" --server\n", at)) != std::string::npos; ++at)
        ++n;
    return n;
}

// What the service, the copy and the engines are like now, for a failure message.
std::string scene() {
    std::string out;
    behaviour::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    behaviour::ScHandle svc(scm.h ? OpenServiceW(scm.h, L"TavikDesk", SERVICE_QUERY_STATUS) : nullptr);
    SERVICE_STATUS_PROCESS st{};
    DWORD needed = 0;
    if (!svc.h)
        out += "no service (" + std::to_string(GetLastError()) + ")";
    else if (QueryServiceStatusEx(svc.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st), sizeof st, &needed))
        out += "service state " + std::to_string(st.dwCurrentState) + " pid " + std::to_string(st.dwProcessId);
    out += "; copy " + std::string(platform::PathExists(engine::ProtectedAppDir()) ? "there" : "gone");
    out += "; config " + std::string(platform::PathExists(engine::ServiceConfigDir()) ? "there" : "gone");
    for (const auto& proc : drive::ListProcesses())
        if (proc.exeName == "TavikDesk.exe")
            out += "; " + std::to_string(proc.pid) + " " + drive::CommandLineOf(proc.pid);
    return out;
}

DWORD serviceProcess() {
    behaviour::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    behaviour::ScHandle svc(scm.h ? OpenServiceW(scm.h, L"TavikDesk", SERVICE_QUERY_STATUS) : nullptr);
    SERVICE_STATUS_PROCESS st{};
    DWORD needed = 0;
    if (!svc.h || !QueryServiceStatusEx(svc.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st), sizeof st,
                                        &needed))
        return 0;
    return st.dwCurrentState == SERVICE_RUNNING ? st.dwProcessId : 0;
}

class FullAccessButton : public testing::Test {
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
    static std::string caption(HWND mw) { return drive::ReadWindow(mw).install; }
    static bool waitCaption(HWND mw, const std::string& want, std::chrono::milliseconds limit) {
        return WaitFor([&] { return caption(mw) == want; }, limit);
    }
    // A click as a person makes it; the caption it shows while the run is under way.
    static std::string click(HWND mw) {
        HWND button = drive::ReadWindow(mw).installButton;
        if (!button)
            return "(no button)";
        const std::string before = caption(mw);
        PostMessageW(button, BM_CLICK, 0, 0);
        // The caption is read by messages and the enabled state without: a caption read before
        // the click was taken, then a disabled button, would pair two moments. A caption counts
        // once it changed, or when the button was disabled both before and after it was read.
        std::string busy;
        WaitFor(
            [&] {
                const bool disabledBefore = !IsWindowEnabled(button);
                busy = caption(mw);
                return busy != before || (disabledBefore && !IsWindowEnabled(button));
            },
            30s);
        return busy;
    }
    // A first start into the profile, until the engine is deployed and the caption is `want`.
    static HWND settled(LauncherProcess& app, const std::string& want) {
        if (!app.started())
            return nullptr;
        HWND mw = app.findWindow();
        if (!mw || !WaitFor([&] { return platform::PathExists(app.rootDir() + "\\app.stamp"); }, 60s))
            return nullptr;
        return waitCaption(mw, want, 20s) ? mw : nullptr;
    }

    behaviour::ServiceCleanup cleanup_{L"TavikDesk"};
};

// The button installs, the copy stays as it is through a later start that deploys the user's
// engine again, a copy of another launcher is offered the update, and the update replaces it.
TEST_F(FullAccessButton, InstallsLeavesTheCopyAloneAndUpdatesIt) {
    TempDir profile;
    const std::string copy = engine::ProtectedAppDir();
    const std::string stampPath = engine::ProtectedStampPath();
    {
        LauncherProcess app(profile);
        HWND mw = settled(app, kInstall);
        ASSERT_TRUE(mw) << "no window, engine or install caption";
        EXPECT_EQ(click(mw), kInstalling);
        ASSERT_TRUE(waitCaption(mw, kRemove, kRunLimit)) << "caption: " << caption(mw);
        EXPECT_EQ(base::Narrow(behaviour::ServiceBinaryPath(L"TavikDesk")), engine::protectedServiceCommand());
        EXPECT_EQ(platform::ReadWholeFile(stampPath).value, testsupport::LauncherStamp());
        app.endLauncher();
    }
    const auto installed = snapshot(copy);
    ASSERT_FALSE(installed.empty());
    ASSERT_TRUE(WaitFor([] { return serviceProcess() != 0; }, 30s)) << "the service does not run";
    const DWORD servicePid = serviceProcess();

    // The user's engine deployed again (its stamp no longer the launcher's): the copy is not
    // touched, byte for byte and time for time, and the service's engine keeps running.
    ASSERT_FALSE(platform::WriteWholeFile(profile.path() + "\\Local\\TavikDesk\\app.stamp", "0.0.1:1"));
    {
        testsupport::RefreshRounds rounds;
        LauncherProcess app(profile, {rounds.env()});
        HWND mw = settled(app, kRemove);
        ASSERT_TRUE(mw) << "no window, engine or remove caption";
        EXPECT_TRUE(WaitFor(
            [&] {
                return platform::ReadWholeFile(profile.path() + "\\Local\\TavikDesk\\app.stamp").value ==
                       testsupport::LauncherStamp();
            },
            30s));
        ASSERT_TRUE(rounds.passRoundBegunNow()) << "no refresh round past the deployment";
        EXPECT_EQ(differences(installed, snapshot(copy)), std::vector<std::string>{});
        EXPECT_EQ(serviceProcess(), servicePid);
        EXPECT_EQ(caption(mw), kRemove);
        app.endLauncher();
    }

    // A copy that another launcher made (its stamp, and an engine file of its own): the button
    // offers the update, and the update puts this launcher's copy in place.
    ASSERT_FALSE(platform::WriteWholeFile(stampPath, "0.0.1:1000001"));
    ASSERT_FALSE(platform::WriteWholeFile(copy + "\\data\\old-engine.txt", "older"));
    {
        LauncherProcess app(profile);
        HWND mw = settled(app, kUpdate);
        ASSERT_TRUE(mw) << "no window, engine or update caption";
        EXPECT_EQ(click(mw), kInstalling);
        ASSERT_TRUE(waitCaption(mw, kRemove, kRunLimit)) << "caption: " << caption(mw);
        EXPECT_EQ(platform::ReadWholeFile(stampPath).value, testsupport::LauncherStamp());
        EXPECT_FALSE(platform::PathExists(copy + "\\data\\old-engine.txt"));
        auto updated = snapshot(copy);
        EXPECT_EQ(updated.size(), installed.size());
        for (const auto& [name, state] : installed)
            EXPECT_EQ(updated[name].bytes, state.bytes) << name;
        EXPECT_TRUE(WaitFor([] { return serviceProcess() != 0; }, 30s)) << "the service does not run again";

        // Removal through the button: service, copy and the service's configuration go.
        click(mw);
        ASSERT_TRUE(waitCaption(mw, kInstall, kRunLimit)) << "caption: " << caption(mw) << "; " << scene();
        EXPECT_FALSE(behaviour::ServiceExists(L"TavikDesk"));
        EXPECT_FALSE(platform::PathExists(copy));
        EXPECT_FALSE(platform::PathExists(engine::ServiceConfigDir()));
        app.endLauncher();
    }
}

// One server: while the service runs the launcher starts no server of its own (the service's
// engine runs one), ends the one it had once the install is done, and after the removal its own
// is back within a round of the refresh loop (3 s once the ID is known).
TEST_F(FullAccessButton, WhileTheServiceRunsTheLauncherRunsNoServerOfItsOwn) {
    TempDir profile;
    const drive::Profile p = drive::ProfileIn(profile.path());
    const std::string log = profile.path() + "\\demo.log";
    testsupport::RefreshRounds rounds;
    LauncherProcess app(profile, {{"TAVIK_DEMO_LOG", log}, rounds.env()});
    HWND mw = settled(app, kInstall);
    ASSERT_TRUE(mw) << "no window, engine or install caption";
    ASSERT_TRUE(WaitFor([&] { return !drive::ServerProcesses(p).empty(); }, 30s)) << "no server of its own";

    click(mw);
    ASSERT_TRUE(waitCaption(mw, kRemove, kRunLimit)) << "caption: " << caption(mw);
    ASSERT_TRUE(WaitFor([] { return serviceProcess() != 0; }, 30s)) << "the service does not run";
    EXPECT_TRUE(WaitFor([&] { return drive::ServerProcesses(p).empty(); }, 10s))
        << "its own server still runs beside the service's";
    const size_t startsBefore = serverStarts(log);
    // A minute of refresh rounds (twenty of 3 s, moved by the test), the start-up task's long
    // done: nothing of its own starts.
    std::vector<DWORD> seen;
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(rounds.passRoundBegunNow()) << "round " << round << " did not end";
        for (DWORD pid : drive::ServerProcesses(p))
            seen.push_back(pid);
    }
    EXPECT_TRUE(seen.empty()) << seen.size() << " looks at a server of its own while the service ran";
    EXPECT_EQ(serverStarts(log), startsBefore) << "servers started while the service ran";
    EXPECT_EQ(caption(mw), kRemove);

    click(mw);
    ASSERT_TRUE(waitCaption(mw, kInstall, kRunLimit)) << "caption: " << caption(mw) << "; " << scene();
    auto removed = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return !drive::ServerProcesses(p).empty(); }, 30s)) << "its own server never came back";
    auto back = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - removed);
    std::printf("its own server back %lld ms after the install caption came back\n",
                static_cast<long long>(back.count()));
    // A round's wait and the round itself (the probe of an absent rendezvous server refuses at once).
    EXPECT_LT(back, 6s);
}

// A link planted where the protected folder goes: the elevated run refuses it, and the button
// says so (for as long as a copy's outcome stands), an error balloon says it once, and
// last-error.txt in the root folder keeps the verb, the outcome and the Windows code.
TEST_F(FullAccessButton, AFailedInstallSaysWhyOnceAndLeavesItsCode) {
    if (!testsupport::UnderWine())
        GTEST_SKIP() << "the link is made through Wine's Unix side";
    TempDir profile;
    TempDir target;
    const std::string root = engine::ProtectedRootDir();
    ASSERT_FALSE(platform::MkdirAll(platform::DirName(root)));
    testsupport::UnixSymlink link(target.path(), root);
    ASSERT_TRUE(link.made());

    LauncherProcess app(profile);
    HWND mw = settled(app, kInstall);
    ASSERT_TRUE(mw) << "no window, engine or install caption";
    const std::string told =
        std::string(ui::texts::kFullAccessFailed) + " — " + ui::texts::kReasonFolderNotSafe;
    click(mw);
    ASSERT_TRUE(waitCaption(mw, told, kRunLimit)) << "caption: " << caption(mw);
    EXPECT_TRUE(drive::WaitForBalloon(told, 10s)) << "no error balloon";
    const std::string record = platform::ReadWholeFile(app.rootDir() + "\\last-error.txt").value;
    EXPECT_NE(record.find("full access install: failed\ncode " + std::to_string(ERROR_REPARSE_POINT_ENCOUNTERED)),
              std::string::npos)
        << record;
    EXPECT_TRUE(waitCaption(mw, kInstall, 10s)) << "caption: " << caption(mw);
    size_t shown = 0;
    for (const auto& text : drive::ShownBalloons())
        shown += text == told;
    EXPECT_LE(shown, 1u) << "the balloon was asked more than once";
    EXPECT_TRUE(testsupport::TreeOf(target.path()).empty()) << "written through the link";
    EXPECT_FALSE(behaviour::ServiceExists(L"TavikDesk"));
    app.endLauncher();
}

#if defined(TAVIK_OLDER_VERSION) && defined(TAVIK_NEWER_VERSION)
// Launchers of this tree at the version before this one's, this one's and the one after, against
// one installed service: the older one offers the removal and its elevated run replaces nothing;
// the newer one offers the update and makes the copy its own; this one then offers the removal.
TEST_F(FullAccessButton, AnOlderLauncherNeverTakesTheServiceBackwards) {
    const std::string older = testsupport::BinPath("launcher_older\\TavikDesk.exe");
    const std::string newer = testsupport::BinPath("launcher_newer\\TavikDesk.exe");
    const std::string own = testsupport::LauncherStamp();
    const std::string archive = own.substr(own.find(':'));
    const std::string stampPath = engine::ProtectedStampPath();
    TempDir profile;
    {
        LauncherProcess app(profile);
        HWND mw = settled(app, kInstall);
        ASSERT_TRUE(mw) << "no window, engine or install caption";
        click(mw);
        ASSERT_TRUE(waitCaption(mw, kRemove, kRunLimit)) << "caption: " << caption(mw);
        app.endLauncher();
    }
    ASSERT_EQ(platform::ReadWholeFile(stampPath).value, own);
    const auto installed = snapshot(engine::ProtectedAppDir());
    {
        LauncherProcess app(profile, {}, older);
        HWND mw = settled(app, kRemove);
        EXPECT_TRUE(mw) << "the older launcher does not offer the removal: " << (mw ? caption(mw) : "");
        app.endLauncher();
    }
    // Whatever verb it is given, the older launcher's elevated run leaves the newer copy.
    for (const char* verb : {"update", "install"}) {
        SCOPED_TRACE(verb);
        testsupport::ElevatedRun run = testsupport::RunElevatedWithPassword(verb, "pw123456", older);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, DWORD(ERROR_PRODUCT_VERSION)) << run.output;
        EXPECT_EQ(platform::ReadWholeFile(stampPath).value, own);
        EXPECT_EQ(differences(installed, snapshot(engine::ProtectedAppDir())), std::vector<std::string>{});
        EXPECT_TRUE(WaitFor([] { return serviceProcess() != 0; }, 30s)) << "the service no longer runs";
    }
    {
        LauncherProcess app(profile, {}, newer);
        HWND mw = settled(app, kUpdate);
        ASSERT_TRUE(mw) << "the newer launcher does not offer the update";
        click(mw);
        ASSERT_TRUE(waitCaption(mw, kRemove, kRunLimit)) << "caption: " << caption(mw);
        EXPECT_EQ(platform::ReadWholeFile(stampPath).value, std::string(TAVIK_NEWER_VERSION) + archive);
        app.endLauncher();
    }
    {
        LauncherProcess app(profile);
        HWND mw = settled(app, kRemove);
        EXPECT_TRUE(mw) << "this launcher does not offer the removal after a newer one";
        app.endLauncher();
    }
    testsupport::ElevatedRun run = testsupport::RunElevatedWithPassword("update", "pw123456");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, DWORD(ERROR_PRODUCT_VERSION)) << run.output;
    EXPECT_EQ(platform::ReadWholeFile(stampPath).value, std::string(TAVIK_NEWER_VERSION) + archive);
}
#endif

}  // namespace

namespace {

std::string textOf(const std::string& path) { return drive::ReadFileBytes(path).value_or(""); }

// A hand-written support.pwd with an apostrophe (and the other characters TOML quotes) is the
// password of both engines: the window shows it, the launcher's own server loads it, and the
// service the button installs loads it too.
TEST_F(FullAccessButton, AHandWrittenPasswordWithQuotesWorksForBothEngines) {
    TempDir profile;
    const drive::Profile p = drive::ProfileIn(profile.path());
    const std::string pw = "it's \"ours\" \\ رمز";
    ASSERT_FALSE(platform::MkdirAll(p.root()));
    ASSERT_TRUE(drive::WriteFileBytes(p.file("support.pwd"), pw + "\r\n"));
    const std::string loaded = profile.path() + "\\loaded.txt";
    LauncherProcess app(profile, {{"TAVIK_DEMO_LOADED", loaded}});
    HWND mw = settled(app, kInstall);
    ASSERT_TRUE(mw) << "no window, engine or install caption";
    EXPECT_EQ(drive::ReadWindow(mw).password, pw);
    EXPECT_TRUE(WaitFor([&] { return textOf(loaded).find("password = " + pw + "\n") != std::string::npos; }, 30s))
        << textOf(loaded);

    click(mw);
    ASSERT_TRUE(waitCaption(mw, kRemove, kRunLimit)) << "caption: " << caption(mw) << "; " << scene();
    const std::string serviceLoaded = engine::ServiceConfigDir() + "\\demo-service-loaded.txt";
    EXPECT_TRUE(WaitFor(
        [&] {
            std::string text = textOf(serviceLoaded);
            return text.find("server = ") != std::string::npos &&
                   text.find("password = " + pw + "\n") != std::string::npos;
        },
        30s))
        << textOf(serviceLoaded);
}

}  // namespace
