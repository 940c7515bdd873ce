// The elevated full-access run of the real launcher (build/bin/TavikDesk.exe --full-access ...),
// started by this test program as the launcher starts it: the test is its parent and serves the
// password pipe. Under Wine the Service Control Manager, Program Files and the processes are real;
// permissions are not enforced, so the tests read back what the run set.

#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "build_config.h"
#include "drive/files.h"
#include "drive/processes.h"
#include "engine/deploy.h"
#include "engine/full_access/elevated.h"
#include "platform/files.h"
#include "platform/path.h"
#include "engine/full_access/full_access.h"
#include "engine/locked_config.h"
#include "engine/paths.h"
#include "engine/full_access/secure_dirs.h"
#include "platform/zip_reader.h"
#include "support/full_access_env.h"
#include "support/launcher_process.h"
#include "support/password_pipe.h"
#include "support/profile.h"
#include "support/security.h"
#include "support/unix_host.h"
#include "testing/behaviour_helpers/scm_service.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ElevatedRun;
using testsupport::RunElevated;
using testsupport::RunElevatedWithPassword;
using testsupport::TempDir;
using testsupport::WaitFor;

constexpr char kPassword[] = "Pw2345678";

// Where the copy must be, put together here rather than taken from the code under test.
std::string programFilesCopy() { return platform::KnownFolder(FOLDERID_ProgramFiles) + "\\TavikDesk\\app"; }
std::string serviceConfig() {
    wchar_t windows[MAX_PATH];
    UINT n = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    return base::Narrow(std::wstring(windows, n)) + "\\ServiceProfiles\\LocalService\\AppData\\Roaming\\TavikDesk\\config";
}

// The service's command line for the copy in `app`. Appended piece by piece: GCC 12 takes
// `"\"" + path` for an overlapping copy (-Wrestrict).
std::string quotedService(const std::string& app) {
    std::string out = "\"";
    out += app;
    out += "\\TavikDesk.exe\" --service";
    return out;
}

std::string archivePath() { return testsupport::BinPath("..\\demo_app.zip"); }

struct ServiceFacts {
    bool exists = false;
    std::string commandLine, displayName, account, description;
    DWORD type = 0, startType = 0, state = 0, pid = 0;
};

ServiceFacts serviceFacts() {
    ServiceFacts f;
    behaviour::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm.h)
        return f;
    behaviour::ScHandle svc(OpenServiceW(scm.h, L"TavikDesk", SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
    if (!svc.h)
        return f;
    f.exists = true;
    DWORD needed = 0;
    QueryServiceConfigW(svc.h, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    if (needed && QueryServiceConfigW(svc.h, config, needed, &needed)) {
        f.commandLine = config->lpBinaryPathName ? base::Narrow(config->lpBinaryPathName) : "";
        f.displayName = config->lpDisplayName ? base::Narrow(config->lpDisplayName) : "";
        f.account = config->lpServiceStartName ? base::Narrow(config->lpServiceStartName) : "";
        f.type = config->dwServiceType;
        f.startType = config->dwStartType;
    }
    needed = 0;
    QueryServiceConfig2W(svc.h, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
    std::vector<BYTE> dbuf(needed);
    auto* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(dbuf.data());
    if (needed && QueryServiceConfig2W(svc.h, SERVICE_CONFIG_DESCRIPTION, dbuf.data(), needed, &needed) &&
        description->lpDescription)
        f.description = base::Narrow(description->lpDescription);
    SERVICE_STATUS_PROCESS st{};
    if (QueryServiceStatusEx(svc.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st), sizeof st, &needed)) {
        f.state = st.dwCurrentState;
        f.pid = st.dwProcessId;
    }
    return f;
}

std::string readText(const std::string& path) { return drive::ReadFileBytes(path).value_or("<missing>"); }

// The copy is the archive: the same files, byte for byte, and nothing else.
testing::AssertionResult copyIsTheArchive(const std::string& dir) {
    auto bytes = drive::ReadFileBytes(archivePath());
    if (!bytes)
        return testing::AssertionFailure() << "no archive at " << archivePath();
    auto span = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    auto zip = platform::ZipReader::Open(span);
    if (!zip.ok())
        return testing::AssertionFailure() << zip.error.message();
    std::set<std::string> want;
    for (const auto& e : zip.value.entries()) {
        if (e.isDir())
            continue;
        std::string name = e.name;
        std::replace(name.begin(), name.end(), '/', '\\');
        want.insert(name);
        std::string data;
        if (auto err = zip.value.Read(e, [&](std::span<const uint8_t> p) {
                data.append(reinterpret_cast<const char*>(p.data()), p.size());
                return base::NoError();
            }))
            return testing::AssertionFailure() << err.message();
        if (drive::ReadFileBytes(dir + "\\" + name) != data)
            return testing::AssertionFailure() << name << " differs from the archive's";
    }
    std::set<std::string> have;
    for (const auto& entry : testsupport::TreeOf(dir))
        if (entry.back() != '\\')
            have.insert(entry);
    if (have != want) {
        auto f = testing::AssertionFailure() << "files:";
        for (const auto& h : have)
            f << " " << h;
        return f;
    }
    return testing::AssertionSuccess();
}

struct EngineProc {
    DWORD pid = 0;
    std::string image, commandLine;
};

std::vector<EngineProc> processesFrom(const std::string& dir) {
    std::vector<EngineProc> out;
    const std::string prefix = base::AsciiLower(dir + "\\");
    for (const auto& p : drive::ListProcesses()) {
        std::string image = drive::ImagePath(p.pid);
        if (!image.empty() && base::AsciiLower(image).rfind(prefix, 0) == 0)
            out.push_back({p.pid, image, drive::CommandLineOf(p.pid)});
    }
    return out;
}

// The service's own --server, started from the copy.
DWORD copyServerPid() {
    for (const auto& p : processesFrom(programFilesCopy()))
        if (p.commandLine.find("--server") != std::string::npos)
            return p.pid;
    return 0;
}

class FullAccessElevated : public testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearFullAccessState();
        ASSERT_FALSE(behaviour::ServiceExists(L"TavikDesk"));
        ASSERT_FALSE(drive::Exists(engine::ProtectedRootDir()));
        // The run must find these Desktops, not the prefix's real one (under Wine: the home folder).
        ASSERT_EQ(engine::userDesktopFolder(), desktops_.user());
        ASSERT_EQ(engine::publicDesktopFolder(), desktops_.common());
    }
    void TearDown() override { testsupport::ClearFullAccessState(); }

    void install(const std::string& password = kPassword) {
        ElevatedRun run = RunElevatedWithPassword("install", password);
        ASSERT_TRUE(run.finished) << run.output;
        ASSERT_EQ(run.exitCode, 0u) << run.output;
    }
    // Nothing of the elevated run's in the test's profile folders (the three variables point there).
    void expectProfileUntouched() {
        EXPECT_EQ(testsupport::TreeOf(profile_.dir()), (std::vector<std::string>{"Local\\", "Roaming\\"}));
    }
    void expectNothingChanged() {
        EXPECT_FALSE(behaviour::ServiceExists(L"TavikDesk"));
        EXPECT_FALSE(drive::Exists(engine::ProtectedRootDir()));
        EXPECT_FALSE(drive::Exists(platform::DirName(serviceConfig())));
        expectProfileUntouched();
    }

    testsupport::TempProfile profile_;
    testsupport::RedirectedDesktops desktops_;
};

TEST_F(FullAccessElevated, InstallRunsTheProtectedCopyAsTheServiceWithTheLockedConfiguration) {
    ASSERT_NO_FATAL_FAILURE(install());

    ServiceFacts svc = serviceFacts();
    ASSERT_TRUE(svc.exists);
    EXPECT_EQ(svc.commandLine, quotedService(programFilesCopy()));
    EXPECT_EQ(svc.startType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(svc.type & SERVICE_WIN32_OWN_PROCESS, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(svc.displayName, "TavikDesk Service");
    EXPECT_EQ(svc.description, "Tavik remote support service");
    EXPECT_EQ(svc.state, static_cast<DWORD>(SERVICE_RUNNING));

    // The copy, its stamp, and nothing else under Program Files\TavikDesk.
    EXPECT_TRUE(copyIsTheArchive(programFilesCopy()));
    const std::string root = platform::DirName(programFilesCopy());
    EXPECT_EQ(testsupport::ListDir(root), (std::set<std::string>{"app", "app.stamp"}));
    auto archive = drive::ReadFileBytes(archivePath());
    ASSERT_TRUE(archive);
    EXPECT_EQ(readText(root + "\\app.stamp"), engine::embeddedAppStamp(archive->size()));
    EXPECT_EQ(readText(engine::ProtectedStampPath()), engine::FullAccessCopyStamp());

    // The service's configuration: the locked files as the user's own are written, the password in.
    TempDir expected;
    ASSERT_FALSE(engine::ApplyLockedConfigIn(expected.path(), kPassword));
    for (const char* file : {"TavikDesk2.toml", "TavikDesk.toml", "TavikDesk_local.toml"})
        EXPECT_EQ(readText(serviceConfig() + "\\" + file), readText(expected.path() + "\\" + file)) << file;
    EXPECT_NE(readText(serviceConfig() + "\\TavikDesk.toml").find(std::string("password = '") + kPassword + "'"),
              std::string::npos);

    // The service's engine loaded them and runs its own server from the copy.
    std::string loaded;
    EXPECT_TRUE(WaitFor(
        [&] {
            loaded = readText(serviceConfig() + "\\demo-service-loaded.txt");
            return loaded.find("server = ") != std::string::npos;
        },
        10s))
        << loaded;
    EXPECT_NE(loaded.find(std::string("custom-rendezvous-server = ") + build_config::kRendezvousHost + "\n"),
              std::string::npos)
        << loaded;
    EXPECT_NE(loaded.find(std::string("key = ") + build_config::kRendezvousKey + "\n"), std::string::npos) << loaded;
    EXPECT_NE(loaded.find(std::string("password = ") + kPassword + "\n"), std::string::npos) << loaded;
    DWORD server = 0;
    EXPECT_TRUE(WaitFor([&] { return (server = copyServerPid()) != 0; }, 10s));
    EXPECT_NE(loaded.find("server = " + std::to_string(server) + "\n"), std::string::npos) << loaded;

    expectProfileUntouched();
}

// What the run asks Windows to set on the copy and on the service's configuration, recorded as it
// asks (Wine keeps no descriptor to read back: see the README's Wine notes), for the run's own
// sequence on the real Program Files and service folders: every folder made or secured there with
// a descriptor that gives Users, Authenticated Users, Everyone, Interactive and the installing user
// no right to change anything, here or below, and the configuration, which holds the password,
// not even the right to read it.
TEST_F(FullAccessElevated, CopyAndConfigurationAreClosedToUsers) {
    if (!testsupport::UnderWine())
        GTEST_SKIP() << "the run's own folders are trusted in-process only under Wine";
    std::vector<engine::SecuredFolderCall> calls;
    engine::setSecuredFolderRecorderForTest([&](const engine::SecuredFolderCall& c) { calls.push_back(c); });
    engine::InstallPlan plan;
    auto source = engine::launcherEngineSource();
    ASSERT_TRUE(source.ok());
    plan.source = source.value;
    plan.password = kPassword;
    plan.root = engine::ProtectedRootDir();
    plan.configDir = serviceConfig();
    base::Error err = engine::InstallFullAccess(plan);
    engine::setSecuredFolderRecorderForTest({});
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(serviceFacts().state, static_cast<DWORD>(SERVICE_RUNNING));

    const std::string root = platform::DirName(programFilesCopy());
    struct Case {
        std::string path;
        bool readable;
    } cases[] = {
        {root, true},
        {root + "\\app.new", true},  // the copy, before its rename to app
        {platform::DirName(serviceConfig()), false},
        {serviceConfig(), false},
    };
    std::vector<std::string> trustees = {"S-1-5-32-545", "S-1-5-11", "S-1-1-0", "S-1-5-4", testsupport::TokenUserSid()};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int seen = 0;
        for (const auto& call : calls) {
            if (base::AsciiLower(call.path) != base::AsciiLower(c.path))
                continue;
            ++seen;
            testsupport::SecurityInfo self = testsupport::ParseSecurity(const_cast<BYTE*>(call.descriptor.data()));
            ASSERT_TRUE(self.read);
            EXPECT_TRUE(self.daclPresent && !self.daclNull);
            EXPECT_EQ(self.owner, "S-1-5-32-544");
            using testsupport::Child;
            auto below = testsupport::InheritedBy(self, Child::Folder);
            for (const auto& info : {self, testsupport::InheritedBy(self, Child::File), below,
                                     testsupport::InheritedBy(below, Child::File)}) {
                for (const auto& sid : trustees) {
                    ACCESS_MASK allowed = testsupport::AllowedTo(info, {sid});
                    EXPECT_EQ(allowed & testsupport::kChangeRights, 0u) << sid;
                    if (!c.readable) {
                        EXPECT_EQ(allowed & testsupport::kReadRights, 0u) << sid;
                    }
                }
                // The service (LocalSystem) and Administrators keep all of it.
                EXPECT_EQ(testsupport::AllowedTo(info, {"S-1-5-18"}), static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
            }
        }
        EXPECT_GE(seen, 1) << "made or secured without the policy's descriptor";
    }
}

TEST_F(FullAccessElevated, InstallAgainLeavesTheRunningCurrentCopyAlone) {
    ASSERT_NO_FATAL_FAILURE(install());
    ServiceFacts before = serviceFacts();
    auto exe = platform::StatPath(programFilesCopy() + "\\TavikDesk.exe");
    ASSERT_TRUE(exe);
    ASSERT_NO_FATAL_FAILURE(install("Pw9876543"));
    ServiceFacts after = serviceFacts();
    EXPECT_EQ(after.state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(after.pid, before.pid) << "restarted";
    auto again = platform::StatPath(programFilesCopy() + "\\TavikDesk.exe");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->modified, exe->modified) << "the copy was written again";
    EXPECT_NE(readText(serviceConfig() + "\\TavikDesk.toml").find("password = 'Pw9876543'"), std::string::npos);
}

// An older launcher installed the service running the engine from the user's profile.
TEST_F(FullAccessElevated, InstallRepairsAServiceThatRunsFromTheProfile) {
    const std::string oldApp = profile_.localAppData() + "\\TavikDesk\\app";
    ASSERT_FALSE(drive::CopyTree(testsupport::DemoAppDir(), oldApp));
    const std::string oldCommand = quotedService(oldApp);
    ASSERT_TRUE(behaviour::CreateDemandService(L"TavikDesk", base::Widen(oldCommand)));
    {
        behaviour::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        behaviour::ScHandle svc(OpenServiceW(scm.h, L"TavikDesk", SERVICE_START));
        ASSERT_TRUE(StartServiceW(svc.h, 0, nullptr)) << GetLastError();
    }
    ASSERT_TRUE(WaitFor([] { return serviceFacts().state == SERVICE_RUNNING; }, 20s));
    ASSERT_FALSE(processesFrom(oldApp).empty());

    ElevatedRun run = RunElevatedWithPassword("install", kPassword);
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    ServiceFacts svc = serviceFacts();
    EXPECT_EQ(svc.commandLine, quotedService(programFilesCopy()));
    EXPECT_EQ(svc.startType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(svc.description, "Tavik remote support service");
    EXPECT_EQ(svc.state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(drive::ImagePath(svc.pid), programFilesCopy() + "\\TavikDesk.exe");
    EXPECT_TRUE(processesFrom(oldApp).empty());
}

TEST_F(FullAccessElevated, UpdateReplacesTheCopyAndRestartsTheServiceWithTheNewPassword) {
    ASSERT_NO_FATAL_FAILURE(install());
    const DWORD firstPid = serviceFacts().pid;
    const std::string stale = programFilesCopy() + "\\stale.dll";
    ASSERT_TRUE(drive::WriteFileBytes(stale, "old engine"));
    ASSERT_TRUE(drive::WriteFileBytes(programFilesCopy() + "\\data\\app.so", "older app.so"));
    ASSERT_TRUE(drive::WriteFileBytes(engine::ProtectedStampPath(), "1.0.0:123"));

    ElevatedRun run = RunElevatedWithPassword("update", "NewPw7654");
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_FALSE(drive::Exists(stale));
    EXPECT_TRUE(copyIsTheArchive(programFilesCopy()));
    EXPECT_EQ(readText(engine::ProtectedStampPath()), engine::FullAccessCopyStamp());
    EXPECT_EQ(testsupport::ListDir(engine::ProtectedRootDir()), (std::set<std::string>{"app", "app.stamp"}));
    ServiceFacts svc = serviceFacts();
    EXPECT_EQ(svc.state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_NE(svc.pid, firstPid);
    EXPECT_FALSE(drive::IsAlive(firstPid));
    EXPECT_NE(readText(serviceConfig() + "\\TavikDesk.toml").find("password = 'NewPw7654'"), std::string::npos);
    std::string loaded;
    EXPECT_TRUE(WaitFor(
        [&] {
            loaded = readText(serviceConfig() + "\\demo-service-loaded.txt");
            return loaded.find("password = NewPw7654\n") != std::string::npos;
        },
        10s))
        << loaded;
    expectProfileUntouched();
}

// The public Desktop only: the run's own token's Desktop may be an administrator's, and the user's
// is cleaned by the unelevated launcher once the removal is done.
TEST_F(FullAccessElevated, RemoveDeletesTheServiceTheCopyTheConfigurationAndOnlyMatchingPublicDesktopFiles) {
    ASSERT_NO_FATAL_FAILURE(install());
    DWORD server = 0;
    ASSERT_TRUE(WaitFor([&] { return (server = copyServerPid()) != 0; }, 10s));
    TempDir elsewhere;
    ASSERT_TRUE(drive::WriteFileBytes(elsewhere.path() + "\\TavikDesk Tray.lnk", "target"));
    struct Item {
        std::string dir, name;
        enum { File, Folder, Link } kind;
        bool goes;
    };
    const std::vector<Item> items = {
        // The user's own Desktop is the unelevated launcher's to clean (FullAccessRuns.*).
        {desktops_.user(), "TavikDesk Tray.lnk", Item::File, false},
        {desktops_.user(), "Uninstall TavikDesk.lnk", Item::File, false},
        {desktops_.common(), "tavikdesk-TRAY (2).lnk", Item::File, true},
        {desktops_.common(), "Uninstall TavikDesk (old).lnk", Item::File, true},
        {desktops_.user(), "TavikDesk.lnk", Item::File, false},
        {desktops_.user(), "Tray.lnk", Item::File, false},
        {desktops_.common(), "Other Uninstall.lnk", Item::File, false},
        {desktops_.user(), "TavikDesk Tray folder", Item::Folder, false},
        {desktops_.common(), "TavikDesk Uninstall link", Item::Link, false},
    };
    std::vector<std::unique_ptr<testsupport::UnixSymlink>> links;
    for (const auto& item : items) {
        const std::string path = item.dir + "\\" + item.name;
        if (item.kind == Item::File) {
            ASSERT_TRUE(drive::WriteFileBytes(path, "x")) << path;
        } else if (item.kind == Item::Folder) {
            ASSERT_FALSE(platform::MkdirAll(path));
            ASSERT_TRUE(drive::WriteFileBytes(path + "\\inside.txt", "x"));
        } else {
            links.push_back(std::make_unique<testsupport::UnixSymlink>(elsewhere.path(), path));
            if (!links.back()->made())
                links.pop_back();  // not Wine: no link to try
        }
    }

    ElevatedRun run = RunElevated("remove");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_TRUE(WaitFor([] { return !behaviour::ServiceExists(L"TavikDesk"); }, 10s));
    EXPECT_FALSE(drive::Exists(engine::ProtectedRootDir()));
    EXPECT_FALSE(drive::Exists(platform::DirName(serviceConfig())));
    EXPECT_FALSE(drive::IsAlive(server));
    EXPECT_TRUE(processesFrom(programFilesCopy()).empty());
    for (const auto& item : items) {
        const std::string path = item.dir + "\\" + item.name;
        if (item.kind == Item::Link && links.empty())
            continue;
        EXPECT_EQ(drive::Exists(path), !item.goes) << path;
    }
    EXPECT_TRUE(drive::Exists(desktops_.user() + "\\TavikDesk Tray folder\\inside.txt"));
    EXPECT_EQ(readText(elsewhere.path() + "\\TavikDesk Tray.lnk"), "target") << "deleted through the link";
    expectProfileUntouched();
}

// One elevated run at a time: one that finds another's lock held ends at once with ERROR_BUSY and
// changes nothing; once it is free, the next run succeeds.
TEST_F(FullAccessElevated, ASecondRunWhileOneIsUnderWayEndsBusyAndChangesNothing) {
    auto lock = engine::TakeRunLock();
    ASSERT_TRUE(lock.ok()) << lock.error.message();
    for (const char* verb : {"install", "remove"}) {
        SCOPED_TRACE(verb);
        ElevatedRun run = std::string(verb) == "install" ? RunElevatedWithPassword(verb, kPassword) : RunElevated(verb);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, static_cast<DWORD>(ERROR_BUSY)) << run.output;
        expectNothingChanged();
    }
    ReleaseMutex(lock.value.get());
    lock.value.reset();
    ASSERT_NO_FATAL_FAILURE(install());
}

TEST_F(FullAccessElevated, RemoveWithNothingInstalledSucceeds) {
    ElevatedRun run = RunElevated("remove");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    expectNothingChanged();
}

// A service that never reaches STOPPED: the run ends at its limit with the timeout and removes
// nothing the service runs from.
TEST_F(FullAccessElevated, RemoveOfAServiceThatDoesNotStopEndsAtTheLimit) {
    ASSERT_NO_FATAL_FAILURE(install());
    ASSERT_TRUE(drive::WriteFileBytes(serviceConfig() + "\\demo-ignore-stop", ""));
    const auto start = std::chrono::steady_clock::now();
    ElevatedRun run = RunElevated("remove");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT)) << run.output;
    EXPECT_GE(took, 29s);
    EXPECT_LT(took, 60s);
    EXPECT_EQ(serviceFacts().state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_TRUE(copyIsTheArchive(programFilesCopy()));
    EXPECT_TRUE(drive::Exists(serviceConfig() + "\\TavikDesk.toml"));
}

// Planted where the protected folders go, a link (a junction's stand-in under Wine, which makes
// no junction: see support/unix_host.h) or a folder of another owner is refused with its code,
// and nothing is written through it.
TEST_F(FullAccessElevated, LinksAndForeignFoldersOnTheWayAreRefused) {
    if (!testsupport::UnderWine())
        GTEST_SKIP() << "the links and owners are made through Wine's Unix side";
    const std::string root = engine::ProtectedRootDir();
    const std::string configParent = platform::DirName(serviceConfig());
    struct Case {
        const char* name;
        std::string link;     // a link to `target` here, or
        std::string foreign;  // this folder given to another user
        std::vector<std::string> realDirs;  // made first
        DWORD code;
    } cases[] = {
        {"the protected folder", root, "", {}, ERROR_REPARSE_POINT_ENCOUNTERED},
        {"its app folder", root + "\\app", "", {root}, ERROR_REPARSE_POINT_ENCOUNTERED},
        {"its staging folder", root + "\\app.new", "", {root}, ERROR_REPARSE_POINT_ENCOUNTERED},
        {"the service's folder", configParent, "", {}, ERROR_REPARSE_POINT_ENCOUNTERED},
        {"the service's config folder", serviceConfig(), "", {configParent}, ERROR_REPARSE_POINT_ENCOUNTERED},
        {"a protected folder of another owner", "", root, {root}, ERROR_INVALID_OWNER},
        {"a service folder of another owner", "", configParent, {configParent}, ERROR_INVALID_OWNER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ClearFullAccessState();
        TempDir target;
        for (const auto& dir : c.realDirs)
            ASSERT_FALSE(platform::MkdirAll(dir));
        if (!c.link.empty()) {
            ASSERT_FALSE(platform::MkdirAll(platform::DirName(c.link)));
        }
        std::unique_ptr<testsupport::UnixSymlink> link;
        std::unique_ptr<testsupport::ForeignOwner> foreign;
        if (!c.link.empty()) {
            link = std::make_unique<testsupport::UnixSymlink>(target.path(), c.link);
            ASSERT_TRUE(link->made());
        } else {
            foreign = std::make_unique<testsupport::ForeignOwner>(c.foreign);
            ASSERT_TRUE(foreign->made());
        }
        ElevatedRun run = RunElevatedWithPassword("install", kPassword);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.code) << run.output;
        EXPECT_TRUE(testsupport::TreeOf(target.path()).empty()) << "written through the link";
        if (foreign) {
            EXPECT_TRUE(testsupport::TreeOf(c.foreign).empty()) << "written into the foreign folder";
        }
        EXPECT_FALSE(behaviour::ServiceExists(L"TavikDesk"));
        expectProfileUntouched();
    }
}

// The password comes only from our pipe, whole and valid: every other case fails with its code
// and changes nothing.
TEST_F(FullAccessElevated, APasswordThatIsNotTheLaunchersChangesNothing) {
    const std::string ourPipe = engine::FullAccessPipeName(GetCurrentProcessId());
    struct Case {
        const char* name;
        std::function<ElevatedRun()> run;
        DWORD code;
    } cases[] = {
        {"too short", [] { return RunElevatedWithPassword("install", " abc5 \n"); }, ERROR_INVALID_PASSWORD},
        {"a line separator", [] { return RunElevatedWithPassword("install", "Pw23\xE2\x80\xA8" "45678"); },
         ERROR_INVALID_PASSWORD},
        {"a line break", [] { return RunElevatedWithPassword("update", "Pw23\n45678"); }, ERROR_INVALID_PASSWORD},
        {"too long", [] { return RunElevatedWithPassword("install", std::string(300, 'a')); }, ERROR_INVALID_PASSWORD},
        {"no pipe", [] { return RunElevated("install"); }, ERROR_PIPE_NOT_CONNECTED},
        {"served by another process",
         [&] {
             drive::Helper server(testsupport::BinPath("pipe_server.exe"), {ourPipe, kPassword});
             WaitFor([&] { return WaitNamedPipeW(base::Widen(ourPipe).c_str(), 0) != FALSE; }, 10s);
             return RunElevated("install");
         },
         ERROR_ACCESS_DENIED},
        {"never ended",
         [&] {
             testsupport::PasswordPipe pipe(ourPipe, {kPassword}, testsupport::PasswordPipe::End::HoldOpen);
             return RunElevated("install");
         },
         ERROR_TIMEOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        ElevatedRun run = c.run();
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.code) << run.output;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        expectNothingChanged();
    }
}

// Every password the one rule allows reaches the service's engine exactly as the window shows
// it: quotes, backslashes and Persian letters, through the pipe, the service's configuration and
// the engine's TOML reader.
TEST_F(FullAccessElevated, ThePasswordTheWindowShowsIsTheOneTheServicesEngineLoads) {
    const std::string passwords[] = {"it's \"q\" \\ رمز", "رمز'عبور\\", "Pw\"2'3\\45"};
    bool first = true;
    for (const std::string& pw : passwords) {
        SCOPED_TRACE(pw);
        ElevatedRun run = RunElevatedWithPassword(first ? "install" : "update", pw);
        first = false;
        ASSERT_TRUE(run.finished) << run.output;
        ASSERT_EQ(run.exitCode, 0u) << run.output;
        std::string loaded;
        EXPECT_TRUE(WaitFor(
            [&] {
                loaded = readText(serviceConfig() + "\\demo-service-loaded.txt");
                return loaded.find("server = ") != std::string::npos &&
                       loaded.find("password = " + pw + "\n") != std::string::npos;
            },
            15s))
            << loaded;
    }
}

// An image whose engine archive is not the one the build digested (here one byte of the archive
// changed in a copy of the launcher) installs nothing: refused before anything is extracted.
TEST_F(FullAccessElevated, AnArchiveThatIsNotTheOneBuiltInstallsNothing) {
    auto image = drive::ReadFileBytes(testsupport::BinPath("TavikDesk.exe"));
    auto archive = drive::ReadFileBytes(archivePath());
    ASSERT_TRUE(image && archive);
    size_t at = image->find(*archive);
    ASSERT_NE(at, std::string::npos) << "the archive is embedded as it is";
    (*image)[at + archive->size() / 2] ^= 0x01;
    TempDir dir;
    const std::string exe = dir.path() + "\\TavikDesk.exe";
    ASSERT_TRUE(drive::WriteFileBytes(exe, *image));
    ElevatedRun run = RunElevatedWithPassword("install", kPassword, exe);
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, engine::kFullAccessArchiveAltered) << run.output;
    expectNothingChanged();
}

// The elevated run starts from wherever the launcher was saved, usually Downloads: a DLL planted
// there is never loaded, in this run as in the window's. The DLLs are empty: had the run taken one,
// its first call into it would have ended the run.
TEST_F(FullAccessElevated, DllsPlantedBesideTheElevatedLauncherAreNeverLoaded) {
    TempDir downloads;
    const std::string exe = downloads.path() + "\\TavikDesk.exe";
    ASSERT_TRUE(CopyFileW(base::Widen(testsupport::BinPath("TavikDesk.exe")).c_str(), base::Widen(exe).c_str(), FALSE));
    const char* planted[] = {"user32", "gdi32",   "comctl32", "uxtheme",  "msimg32", "shell32",  "ole32",
                             "oleaut32", "crypt32", "bcrypt",  "ws2_32",   "shlwapi", "advapi32", "dwmapi",
                             "version", "windowscodecs", "sechost", "userenv", "profapi", "rpcrt4"};
    for (const char* name : planted)
        ASSERT_TRUE(CopyFileW(base::Widen(testsupport::BinPath("planted_probe.dll")).c_str(),
                              base::Widen(downloads.path() + "\\" + name + ".dll").c_str(), FALSE))
            << name;
    std::set<std::string> modules;
    auto collect = [&](DWORD pid) {
        base::UniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid));
        if (!snap)
            return;
        MODULEENTRY32W me{};
        me.dwSize = sizeof me;
        for (BOOL ok = Module32FirstW(snap.get(), &me); ok; ok = Module32NextW(snap.get(), &me))
            modules.insert(base::AsciiLower(base::Narrow(me.szExePath)));
    };
    for (const char* verb : {"install", "remove"}) {
        SCOPED_TRACE(verb);
        ElevatedRun run = std::string(verb) == "install" ? RunElevatedWithPassword(verb, kPassword, exe, collect)
                                                         : RunElevated(verb, exe, collect);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u) << run.output;
    }
    EXPECT_FALSE(behaviour::ServiceExists(L"TavikDesk"));
    bool sawShell32 = false;
    const std::string folder = base::AsciiLower(downloads.path() + "\\");
    for (const auto& m : modules) {
        if (platform::BaseName(m) == "shell32.dll")
            sawShell32 = true;
        if (m.rfind(folder, 0) == 0 && m != base::AsciiLower(exe))
            ADD_FAILURE() << "loaded from the launcher's folder: " << m;
    }
    EXPECT_TRUE(sawShell32) << modules.size() << " modules seen";
}

// The elevated run never hands its work over to a running launcher; any other command line is the
// launcher's own start, which does hand over (and touches nothing of full access).
TEST_F(FullAccessElevated, OnlyTheExactSwitchAndVerbRunElevatedAndNeverHandOver) {
    TempDir dir;
    const std::string holder = dir.path() + "\\TavikDesk.exe";
    ASSERT_TRUE(CopyFileW(base::Widen(testsupport::BinPath("launcher_double.exe")).c_str(), base::Widen(holder).c_str(),
                          FALSE));
    drive::Helper holding(holder, {"hold"});
    ASSERT_TRUE(holding.running());
    // It holds the single-instance mutex once the name exists.
    ASSERT_TRUE(WaitFor(
        [] {
            base::UniqueHandle m(OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\TavikDeskSingleInstance"));
            return m.valid();
        },
        10s));
    ElevatedRun elevated = RunElevated("install");
    ASSERT_TRUE(elevated.finished);
    EXPECT_EQ(elevated.exitCode, static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED)) << elevated.output;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--full-access", "install", "now"}, std::vector<std::string>{"--full-access", "bogus"},
          std::vector<std::string>{"--FULL-ACCESS", "install"}, std::vector<std::string>{"install"}}) {
        drive::Ran ran = drive::RunAndCapture(testsupport::BinPath("TavikDesk.exe"), args, 30000);
        ASSERT_TRUE(ran.finished) << args[0];
        EXPECT_EQ(ran.exitCode, 0u) << args[0] << " " << args[1];
    }
    expectNothingChanged();
    EXPECT_TRUE(holding.running());
}

}  // namespace
