// The full-access service as the unelevated launcher sees it: the state the button shows, read
// from the real Service Control Manager of the Wine prefix and the protected copy's stamp, and
// the elevated runs it starts (with the elevated program stood in for).

#include "engine/full_access/request.h"
#include "engine/full_access/service_state.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/utf.h"
#include "engine/deploy.h"
#include "engine/engine.h"
#include "engine/engine_processes.h"
#include "platform/files.h"
#include "engine/paths.h"
#include "engine/process.h"
#include "engine/resources.h"
#include "engine/win_util.h"
#include "support/full_access_env.h"
#include "support/launcher_process.h"
#include "support/profile.h"
#include "support/protected_stamp.h"
#include "testing/behaviour_helpers/scm_service.h"

namespace {

using namespace std::chrono_literals;

// Built during static initialization, before any test runs. The state test further down writes it
// as the copy's stamp wherever the copy has to count as this launcher's own.
const std::string kLauncherStamp = testsupport::LauncherStamp();

// The rows pin down the order of the decision. A copy with a higher version needs no update
// whatever its command line says; otherwise both the stamp and the command line have to match this
// launcher's, apart from a line end after the stamp.
TEST(FullAccessUpdateNeeded, WhenTheCopyOrTheCommandLineIsNotThisLaunchers) {
    const std::string want = "\"C:\\Program Files\\TavikDesk\\app\\TavikDesk.exe\" --service";
    const std::string stamp = "1.0.7:81234567";
    // One input differs from the matching pair in most rows, so a failing row names its cause.
    // "1.0.10" against "1.0.7" is the row that catches text comparison: as text "1" sorts before
    // "7", as numbers 10 is above 7, so the copy is newer and stays.
    struct Case {
        const char* what;
        // nullopt stands for a stamp that is not there, the empty string for one with nothing in
        // it. Both lead to an update.
        std::optional<std::string> copyStamp;
        std::string command;
        bool update;
    } cases[] = {
        {"the same copy and command", stamp, want, false},
        {"the stamp as written, with a line end", stamp + "\r\n", want, false},
        {"no stamp", std::nullopt, want, true},
        {"an empty stamp", "", want, true},
        {"an older version", "1.0.6:81234567", want, true},
        {"a newer version: never backwards", "1.0.8:81234567", want, false},
        {"a newer version by number, not by text", "1.0.10:81234567", want, false},
        {"a newer version's service in the profile: its own launcher repairs it", "1.0.8:81234567",
         "\"C:\\Users\\Ali\\AppData\\Local\\TavikDesk\\app\\TavikDesk.exe\" --service", false},
        {"the version of a sidecar copy", "1.0.7:sidecar", want, true},
        {"a stamp without a version", "81234567", want, true},
        {"another archive of the version", "1.0.7:81234568", want, true},
        {"an older launcher's service in the profile",
         stamp, "\"C:\\Users\\Ali\\AppData\\Local\\TavikDesk\\app\\TavikDesk.exe\" --service", true},
        {"the path without quotes", stamp, "C:\\Program Files\\TavikDesk\\app\\TavikDesk.exe --service", true},
        {"another argument", stamp, want + " --server", true},
        {"no command line", stamp, "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::fullAccessUpdateNeeded(c.copyStamp, stamp, c.command, want), c.update) << c.what;
}

TEST(CompareCopyStamp, ComparesTheVersionsNumerically) {
    using engine::CopyAge;
    struct Case {
        const char* copy;
        const char* own;
        // Unknown is the answer when either side is not exactly three plain numbers: two or four
        // parts, a letter, a sign, a leading space, or a number such as 9999999999 that does not
        // fit in 32 bits. A leading zero is still a number, so 01.0.7 equals 1.0.7.
        CopyAge age;
    } cases[] = {
        {"1.0.6:100", "1.0.7:100", CopyAge::Older},
        {"1.0.8:100", "1.0.7:100", CopyAge::Newer},
        {"1.0.7:100", "1.0.7:200", CopyAge::SameVersion},  // the archive is not the age
        {"1.0.7:sidecar", "1.0.7:100", CopyAge::SameVersion},
        {"1.0.10:1", "1.0.9:1", CopyAge::Newer},  // 10 > 9, though "1" < "9"
        {"1.10.0:1", "1.9.99:1", CopyAge::Newer},
        {"2.0.0:1", "1.99.99:1", CopyAge::Newer},
        {"0.9.0:1", "1.0.0:1", CopyAge::Older},
        {"01.0.7:1", "1.0.7:1", CopyAge::SameVersion},
        {"1.0:1", "1.0.7:1", CopyAge::Unknown},
        {"1.0.7.1:1", "1.0.7:1", CopyAge::Unknown},
        {"1.0.x:1", "1.0.7:1", CopyAge::Unknown},
        {"1.0.-1:1", "1.0.7:1", CopyAge::Unknown},
        {" 1.0.7:1", "1.0.7:1", CopyAge::Unknown},
        {"", "1.0.7:1", CopyAge::Unknown},
        {"1.0.7:1", "garbage", CopyAge::Unknown},
        {"1.0.9999999999:1", "1.0.7:1", CopyAge::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::CompareCopyStamp(c.copy, c.own), c.age) << c.copy << " against " << c.own;
}

// Swaps the command line of an existing service and leaves the rest of its configuration alone:
// SERVICE_NO_CHANGE and the null pointers mean "keep". False when the manager or the service
// cannot be opened or the change is refused.
bool setServiceCommand(const wchar_t* name, const std::string& command) {
    behaviour::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    // OpenServiceW is not called without a manager handle; the null service handle then makes the
    // function return false.
    behaviour::ScHandle svc(scm.h ? OpenServiceW(scm.h, name, SERVICE_CHANGE_CONFIG) : nullptr);
    return svc.h && ChangeServiceConfigW(svc.h, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                         base::Widen(command).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr);
}

// Puts the three flags into one string, so a single comparison covers them and a failure prints
// them together. Installed, stopped and out of date gives "installed 1 running 0 update 1".
std::string describe(const engine::FullAccessState& s) {
    return std::string("installed ") + (s.installed ? "1" : "0") + " running " + (s.running ? "1" : "0") +
           " update " + (s.updateNeeded ? "1" : "0");
}

TEST(IsServiceInstalled, FollowsTheServiceControlManager) {
    behaviour::ServiceCleanup cleanup(L"TavikDesk");
    // The test needs a prefix without the service at the start, or the later answers would prove
    // nothing.
    EXPECT_FALSE(engine::isServiceInstalled());
    // The command line names a program that is no engine at all: being installed depends on the
    // service's name being registered, not on what it would run.
    ASSERT_TRUE(behaviour::CreateDemandService(L"TavikDesk", L"\"C:\\windows\\system32\\notepad.exe\" --service"));
    EXPECT_TRUE(engine::isServiceInstalled());  // stopped counts as installed
    EXPECT_TRUE(engine::IsInstalled());
    ASSERT_TRUE(behaviour::DeleteServiceNamed(L"TavikDesk"));
    EXPECT_FALSE(engine::IsInstalled());
}

// The steps build on each other. Between two checks one thing changes, the service, the stamp or
// the command line, so their order matters and a new step has to leave the state the next one
// expects.
TEST(FullAccessState, FollowsTheServiceItsCommandLineAndTheProtectedCopy) {
    behaviour::ServiceCleanup cleanup(L"TavikDesk");
    testsupport::ProtectedStamp stamp;
    const std::string command = engine::protectedServiceCommand();
    // Checked first, because an empty command would make the service created below meaningless.
    ASSERT_FALSE(command.empty());
    EXPECT_EQ(command, std::string("\"").append(engine::ProtectedAppDir()).append("\\TavikDesk.exe\" --service"));
    const std::string profileCommand = "\"C:\\users\\ali\\AppData\\Local\\TavikDesk\\app\\TavikDesk.exe\" --service";

    // The stamp is right but there is no service. Without a service there is no command line,
    // which fullAccessUpdateNeeded by itself counts as needing an update; the state has to report
    // update 0 all the same.
    ASSERT_TRUE(stamp.write(kLauncherStamp));
    EXPECT_EQ(describe(engine::GetFullAccessState()), "installed 0 running 0 update 0") << "no service";

    ASSERT_TRUE(behaviour::CreateDemandService(L"TavikDesk", base::Widen(command)));
    EXPECT_EQ(describe(engine::GetFullAccessState()), "installed 1 running 0 update 0") << "this launcher's copy";
    // The command line still matches, so the stamp alone turns update to 1.
    ASSERT_TRUE(stamp.write("0.9.0:1000001"));
    EXPECT_EQ(describe(engine::GetFullAccessState()), "installed 1 running 0 update 1") << "an older copy";
    stamp.remove();
    EXPECT_EQ(describe(engine::GetFullAccessState()), "installed 1 running 0 update 1") << "no stamp";
    // Back to a matching copy, this time with a line end after the stamp. The return to update 0
    // matters for the next step: the change there can then only come from the command line.
    ASSERT_TRUE(stamp.write(kLauncherStamp + "\n"));
    EXPECT_EQ(describe(engine::GetFullAccessState()), "installed 1 running 0 update 0") << "the copy again";
    ASSERT_TRUE(setServiceCommand(L"TavikDesk", profileCommand));
    EXPECT_EQ(describe(engine::GetFullAccessState()), "installed 1 running 0 update 1") << "an older launcher's service";

    // The stamp is still the launcher's own at this point; with the service gone, update falls
    // back to 0.
    ASSERT_TRUE(behaviour::DeleteServiceNamed(L"TavikDesk"));
    EXPECT_EQ(describe(engine::GetFullAccessState()), "installed 0 running 0 update 0") << "removed";
}

TEST(FullAccessState, RunningIsTheServicesOwnState) {
    behaviour::ServiceCleanup cleanup(L"TavikDesk");
    // The demo engine runs as the service from its build folder.
    std::string engine = platform::JoinPath({testsupport::DemoAppDir(), "TavikDesk.exe"});
    // The command line points at the demo folder and not at the protected copy, which is why
    // update is 1 here.
    ASSERT_TRUE(behaviour::CreateDemandService(L"TavikDesk", L"\"" + base::Widen(engine) + L"\" --service"));
    EXPECT_EQ(describe(engine::GetFullAccessState()), "installed 1 running 0 update 1");
    {
        // The handles live in this inner block so that they are closed before the service is
        // deleted. Windows keeps a service marked for deletion until its last handle is closed,
        // and the final check would still find it.
        behaviour::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        behaviour::ScHandle svc(OpenServiceW(scm.h, L"TavikDesk", SERVICE_START | SERVICE_QUERY_STATUS));
        ASSERT_TRUE(svc.h);
        // StartServiceW returns once the start is under way, not once the service runs; the wait
        // after it, up to 10 seconds, is what makes the running check below dependable.
        ASSERT_TRUE(StartServiceW(svc.h, 0, nullptr)) << GetLastError();
        ASSERT_TRUE(behaviour::WaitForServiceState(svc.h, SERVICE_RUNNING, 10000));
    }
    EXPECT_TRUE(engine::GetFullAccessState().running);
    ASSERT_TRUE(behaviour::DeleteServiceNamed(L"TavikDesk"));
    EXPECT_EQ(describe(engine::GetFullAccessState()), "installed 0 running 0 update 0");
}

// --- The elevated runs --------------------------------------------------------------------

class FullAccessRuns : public testing::Test {
protected:
    // What the runs asked to be elevated; the elevation itself does not happen.
    engine::Elevate recording() {
        // Keeps a copy of the request and answers as if the user had refused the prompt, so no
        // work that depends on a finished run follows. The lambda holds this fixture's pointer and
        // must not outlive the test.
        return [this](const engine::ElevationRequest& r) {
            requests_.push_back(r);
            return engine::ElevationResult{engine::ElevationOutcome::Declined, ERROR_CANCELLED, "", ""};
        };
    }
    // The app folder as far as `files` go (the engine's tree: TavikDesk.exe, flutter_windows.dll
    // and data); "runtime" puts the old-location engine in place as well.
    void deploy(const std::vector<std::string>& files) {
        // Asked on each call and not kept in the fixture, because a test may set up another
        // profile before it deploys.
        const std::string app = engine::appDir();
        for (const auto& f : files) {
            if (f == "data") {
                // The folder stays empty: its presence is enough for the engine to count as
                // complete. A failed assertion here only leaves this helper, so callers wrap the
                // call in ASSERT_NO_FATAL_FAILURE to stop as well.
                ASSERT_FALSE(platform::MkdirAll(platform::JoinPath({app, "data"})));
                continue;
            }
            // "runtime" is no file name of the demo folder: it copies TavikDesk.exe to
            // runtime\rustdesk.exe under the root folder. Other names keep their name and go to
            // the app folder.
            std::string from = platform::JoinPath({testsupport::DemoAppDir(), f == "runtime" ? "TavikDesk.exe" : f});
            std::string to = f == "runtime" ? platform::JoinPath({engine::RootDir(), "runtime", "rustdesk.exe"})
                                            : platform::JoinPath({app, f});
            // CopyFileW creates no folders, so the target's parent has to be there first.
            ASSERT_FALSE(platform::MkdirAll(platform::DirName(to)));
            ASSERT_TRUE(CopyFileW(base::Widen(from).c_str(), base::Widen(to).c_str(), FALSE));
        }
    }

    testsupport::TempProfile profile_;
    // In the order the runs were made. The fixture is built anew for each test, so the list starts
    // empty.
    std::vector<engine::ElevationRequest> requests_;
};

// Only the deployed app folder's own engine can become the service's copy: without it complete,
// install and update refuse before any prompt, whatever else lies in the profile.
TEST_F(FullAccessRuns, InstallAndUpdateRefuseWithoutACompleteEngine) {
    // Each row leaves out at least one of the three parts: executable, DLL or data folder.
    struct Case {
        const char* what;
        std::vector<std::string> files;
    } cases[] = {
        {"nothing deployed", {}},
        {"the old location's engine and an incomplete app folder", {"runtime", "TavikDesk.exe"}},
        {"no data folder", {"TavikDesk.exe", "flutter_windows.dll"}},
        {"no engine executable", {"flutter_windows.dll", "data"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new profile for each row, since the rows would add up otherwise: the third leaves the
        // executable and the DLL, the fourth brings data, and together they would make a complete
        // engine.
        testsupport::TempProfile fresh;
        ASSERT_NO_FATAL_FAILURE(deploy(c.files));
        for (auto verb : {engine::FullAccessVerb::Install, engine::FullAccessVerb::Update}) {
            // The recorder would answer Declined, so Failed with ERROR_FILE_NOT_FOUND can only
            // come from the check that runFullAccess makes before it elevates.
            engine::ElevationResult r = engine::runFullAccess(engine::FullAccessAsk{verb, "pw123456", "", nullptr}, recording());
            EXPECT_EQ(r.outcome, engine::ElevationOutcome::Failed);
            EXPECT_EQ(r.code, DWORD(ERROR_FILE_NOT_FOUND));
            // The message is compared word for word, here and for the exported function below; a
            // change to its text has to be made in both places.
            EXPECT_EQ(r.reason, "موتور TavikDesk پیدا نشد");
        }
        EXPECT_TRUE(requests_.empty());
    }
    // The exported one too; were it to get past the check, it would start this test program.
    ASSERT_NO_FATAL_FAILURE(deploy({"runtime"}));
    // RequestFullAccess takes no elevation function, so nothing is recorded for it and the reason
    // is what shows that it refused.
    engine::ElevationResult r = engine::RequestFullAccess(engine::FullAccessAsk{engine::FullAccessVerb::Install, "pw123456", "", nullptr});
    EXPECT_EQ(r.reason, "موتور TavikDesk پیدا نشد");
}

// The same password is handed in for the three verbs. Install and update pass it on; for a removal
// runFullAccess drops it.
TEST_F(FullAccessRuns, EachRunAsksForItsVerbAndOnlyInstallsCarryThePassword) {
    // Without the complete engine, install and update would refuse and never reach the recorder.
    ASSERT_NO_FATAL_FAILURE(deploy({"TavikDesk.exe", "flutter_windows.dll", "data"}));
    // A script file left by an older launcher that was killed half-way.
    const std::string legacy = platform::JoinPath({engine::RootDir(), "elevate-task.ps1"});
    ASSERT_FALSE(platform::WriteWholeFile(legacy, "Write-Host stale\n"));
    // Not a real window. The value is only carried through to the request and compared there.
    HWND owner = reinterpret_cast<HWND>(0x1234);
    for (auto verb : {engine::FullAccessVerb::Install, engine::FullAccessVerb::Update, engine::FullAccessVerb::Remove})
        EXPECT_EQ(engine::runFullAccess(engine::FullAccessAsk{verb, "pw123456", "", owner}, recording()).outcome,
                  engine::ElevationOutcome::Declined);
    // Fatal on purpose: the lines below index the list. The order is that of the loop above,
    // install, update, remove.
    ASSERT_EQ(requests_.size(), 3u);
    EXPECT_EQ(requests_[0].verb, engine::FullAccessVerb::Install);
    EXPECT_EQ(requests_[1].verb, engine::FullAccessVerb::Update);
    EXPECT_EQ(requests_[2].verb, engine::FullAccessVerb::Remove);
    for (const auto& r : requests_) {
        EXPECT_EQ(r.owner, owner);
        EXPECT_TRUE(r.program.empty()) << "the launcher starts itself";
        EXPECT_EQ(r.connectLimit, engine::kElevatedConnectLimit);
        EXPECT_EQ(r.runLimit, engine::kElevatedRunLimit);
    }
    EXPECT_EQ(requests_[0].password, "pw123456");
    EXPECT_EQ(requests_[1].password, "pw123456");
    EXPECT_EQ(requests_[2].password, "") << "a removal needs no password";
    // Looked at after the three runs, so this shows that the leftover script is gone, not which
    // run deleted it.
    EXPECT_FALSE(platform::PathExists(legacy));
    // The user's locked configuration is written before an install, as at every start.
    EXPECT_TRUE(platform::PathExists(platform::JoinPath({engine::ConfigDir(), "TavikDesk2.toml"})));
}

// A removal asks for no engine: a profile without one can still remove the service.
TEST_F(FullAccessRuns, RemovalNeedsNoEngine) {
    // Nothing is deployed here, yet the outcome is the recorder's Declined and not the Failed that
    // an install gets in the same profile.
    engine::ElevationResult r = engine::runFullAccess(engine::FullAccessAsk{engine::FullAccessVerb::Remove, "", "", nullptr}, recording());
    EXPECT_EQ(r.outcome, engine::ElevationOutcome::Declined);
    ASSERT_EQ(requests_.size(), 1u);
}

// The user's own Desktop is cleaned by the launcher itself, once a removal is done: the elevated
// run cleans the public one only.
TEST_F(FullAccessRuns, ADoneRemovalCleansTheUsersOwnDesktop) {
    testsupport::RedirectedDesktops desktops;
    // Of the three shortcuts the launcher may delete only this one. The other two are there to
    // show that it does not go by the product's name or reach into the public Desktop.
    const std::string tray = desktops.user() + "\\TavikDesk Tray.lnk";
    const std::string other = desktops.user() + "\\TavikDesk.lnk";
    const std::string common = desktops.common() + "\\Uninstall TavikDesk.lnk";
    struct Case {
        const char* what;
        engine::FullAccessVerb verb;
        engine::ElevationOutcome outcome;
        // True only for a removal that was done: neither the verb nor the outcome is enough alone.
        bool trayGoes;
    } cases[] = {
        {"removal declined", engine::FullAccessVerb::Remove, engine::ElevationOutcome::Declined, false},
        {"removal failed", engine::FullAccessVerb::Remove, engine::ElevationOutcome::Failed, false},
        {"install done", engine::FullAccessVerb::Install, engine::ElevationOutcome::Done, false},
        {"removal done", engine::FullAccessVerb::Remove, engine::ElevationOutcome::Done, true},
    };
    ASSERT_NO_FATAL_FAILURE(deploy({"TavikDesk.exe", "flutter_windows.dll", "data"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written again for every row, so that no row depends on what an earlier one deleted. Only
        // their existence counts, not their content.
        for (const auto& path : {tray, other, common})
            ASSERT_FALSE(platform::WriteWholeFile(path, "x")) << path;
        auto elevate = [&](const engine::ElevationRequest&) { return engine::ElevationResult{c.outcome, 0, "", ""}; };
        (void)engine::runFullAccess(engine::FullAccessAsk{c.verb, "pw123456", "", nullptr}, elevate);
        EXPECT_EQ(platform::PathExists(tray), !c.trayGoes);
        EXPECT_TRUE(platform::PathExists(other));
        EXPECT_TRUE(platform::PathExists(common)) << "the public Desktop is the elevated run's";
    }
}

// PIDs of the running TavikDesk.exe processes with "--server" whose image lies in `dir`.
std::vector<uint32_t> serversIn(const std::string& dir) {
    // Folders are compared in lower case, as Windows paths ignore case and the process image name
    // may be spelt differently from the folder asked for.
    std::vector<uint32_t> out;
    for (uint32_t pid : engine::findServerProcesses().servers)
        if (base::AsciiLower(platform::DirName(engine::processImageName(pid))) == base::AsciiLower(dir))
            out.push_back(pid);
    return out;
}

// Once an install or update is done and the service runs, the per-user server ends: the
// service's engine runs its own, and the engine allows one. Only the app folder's engines go.
TEST_F(FullAccessRuns, ADoneInstallEndsThePerUserServerOnceTheServiceRuns) {
    behaviour::ServiceCleanup cleanup(L"TavikDesk");
    // A real engine is unpacked here, where other tests only place files, because its server is
    // started below.
    ASSERT_FALSE(engine::EnsureExtracted());
    const std::string demo = platform::JoinPath({testsupport::DemoAppDir(), "TavikDesk.exe"});
    // The service runs from the demo folder and the per-user server from the app folder. The two
    // servers can thus be told apart by folder, which the checks with serversIn rely on.
    ASSERT_TRUE(behaviour::CreateDemandService(L"TavikDesk", L"\"" + base::Widen(demo) + L"\" --service"));
    struct Case {
        const char* what;
        engine::FullAccessVerb verb;
        engine::ElevationOutcome outcome;
        bool serviceRuns;
        bool ourServerEnds;
    } cases[] = {
        {"install done", engine::FullAccessVerb::Install, engine::ElevationOutcome::Done, true, true},
        {"update done", engine::FullAccessVerb::Update, engine::ElevationOutcome::Done, true, true},
        {"declined", engine::FullAccessVerb::Install, engine::ElevationOutcome::Declined, true, false},
        {"timed out", engine::FullAccessVerb::Install, engine::ElevationOutcome::TimedOut, true, false},
        {"done, but the service does not run", engine::FullAccessVerb::Install, engine::ElevationOutcome::Done,
         false, false},
        {"removal done", engine::FullAccessVerb::Remove, engine::ElevationOutcome::Done, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(engine::startHidden(engine::EnginePath(), {"--server"}));
        // The process needs time to appear. Without this wait the list could be empty simply
        // because the server had not started yet, and the check after the run would pass for the
        // wrong reason.
        ASSERT_TRUE(testsupport::WaitFor([] { return !serversIn(engine::appDir()).empty(); }, 10s));
        // Starts the service inside the elevation, as a real install would have done by the time
        // it returns; runFullAccess therefore finds it running only afterwards.
        auto elevate = [&](const engine::ElevationRequest&) {
            if (c.serviceRuns) {
                EXPECT_TRUE(behaviour::StartServiceNamed(L"TavikDesk"));
            }
            return engine::ElevationResult{c.outcome, 0, "", ""};
        };
        (void)engine::runFullAccess(engine::FullAccessAsk{c.verb, "pw123456", "", nullptr}, elevate);
        // Checked without waiting, so the server has to be gone by the time runFullAccess returns.
        EXPECT_EQ(serversIn(engine::appDir()).empty(), c.ourServerEnds);
        if (c.serviceRuns) {
            EXPECT_FALSE(serversIn(testsupport::DemoAppDir()).empty()) << "the service's own server was ended";
        }
        // Back to no service running and no server of ours for the next case.
        behaviour::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        behaviour::ScHandle svc(OpenServiceW(scm.h, L"TavikDesk", SERVICE_STOP | SERVICE_QUERY_STATUS));
        SERVICE_STATUS st{};
        // The result is not looked at: in rows that never started the service the call fails,
        // which is fine. The wait for SERVICE_STOPPED is what counts.
        ControlService(svc.h, SERVICE_CONTROL_STOP, &st);
        // A stop is only requested by the call above. The row where the service must not run comes
        // after rows that started it, so it has to have really stopped before the loop goes on.
        EXPECT_TRUE(behaviour::WaitForServiceState(svc.h, SERVICE_STOPPED, 5000));
        (void)engine::stopEnginesIn(engine::appDir());
    }
}

// Through the elevation itself, with the elevated program stood in for: the verb on its command
// line and the password it reads from the pipe.
TEST_F(FullAccessRuns, ReachTheElevatedProgram) {
    ASSERT_NO_FATAL_FAILURE(deploy({"TavikDesk.exe", "flutter_windows.dll", "data"}));
    testsupport::TempDir dir;
    const std::string record = platform::JoinPath({dir.path(), "record.txt"});
    testsupport::ScopedEnv rec("TAVIK_STANDIN_RECORD", record.c_str());
    // Only the program is replaced, on a copy of the request. The verb, password and limits stay
    // as runFullAccess set them and go through the real RunElevated.
    auto viaStandin = [](const engine::ElevationRequest& r) {
        engine::ElevationRequest to = r;
        to.program = testsupport::BinPath("elevated_standin.exe");
        return engine::RunElevated(to);
    };
    struct Case {
        engine::FullAccessVerb verb;
        const char* arg;
        // What the program should have read, not what is handed in: each run below is given
        // "pw123456", and for a removal the record must show an empty password.
        const char* password;
    } cases[] = {{engine::FullAccessVerb::Install, "install", "pw123456"},
                 {engine::FullAccessVerb::Update, "update", "pw123456"},
                 {engine::FullAccessVerb::Remove, "remove", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        (void)platform::RemoveFile(record);
        engine::ElevationResult r = engine::runFullAccess(engine::FullAccessAsk{c.verb, "pw123456", "", nullptr}, viaStandin);
        EXPECT_EQ(r.outcome, engine::ElevationOutcome::Done) << r.reason;
        auto text = platform::ReadWholeFile(record);
        ASSERT_TRUE(text.ok());
        // The whole record has to match, in order. For the update row it is the two arguments
        // "--full-access" and "update", this process's id as parent and again as server, "password
        // pw123456", and "end" as the last line.
        EXPECT_EQ(text.value, std::string("arg --full-access\narg ") + c.arg + "\nparent " +
                                  std::to_string(GetCurrentProcessId()) + "\nserver " +
                                  std::to_string(GetCurrentProcessId()) + "\npassword " + c.password + "\nend\n");
    }
}

}  // namespace
