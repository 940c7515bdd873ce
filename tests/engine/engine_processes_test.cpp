#include "engine/engine_processes.h"

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "engine/deploy.h"
#include "platform/files.h"
#include "engine/paths.h"
#include "engine/server.h"
#include "support/profile.h"

namespace {

using testsupport::TempDir;
using testsupport::TempProfile;

// Process rights as a security descriptor's DACL grants them to everyone.
constexpr const wchar_t* kOnlySynchronize = L"D:(A;;0x00100000;;;WD)";
// PROCESS_QUERY_LIMITED_INFORMATION and SYNCHRONIZE: it can be looked at, not ended or read.
constexpr const wchar_t* kLookButNotTouch = L"D:(A;;0x00101000;;;WD)";

std::string demoEngine() { return platform::JoinPath({testsupport::DemoAppDir(), "TavikDesk.exe"}); }

// A program copied to `exe` and started there with `args` (a command line tail), ended with the
// object. With `dacl` the process object gets that DACL, so other openers get only what it grants.
class Running {
public:
    Running(const std::string& program, const std::string& exe, const std::string& args,
            const wchar_t* dacl = nullptr) {
        if (platform::MkdirAll(platform::DirName(exe)) ||
            !CopyFileW(base::Widen(program).c_str(), base::Widen(exe).c_str(), FALSE))
            return;
        commandLine_ = L"\"" + base::Widen(exe) + L"\"" + (args.empty() ? L"" : L" " + base::Widen(args));
        std::wstring cmd = commandLine_;
        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, FALSE};
        base::UniqueLocalMem sd;
        if (dacl) {
            PSECURITY_DESCRIPTOR raw = nullptr;
            if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(dacl, SDDL_REVISION_1, &raw, nullptr))
                return;
            sd.reset(raw);
            sa.lpSecurityDescriptor = raw;
        }
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(base::Widen(exe).c_str(), cmd.data(), dacl ? &sa : nullptr, nullptr, FALSE,
                            CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
            return;
        CloseHandle(pi.hThread);
        process_.reset(pi.hProcess);  // CreateProcess's handle has every right, whatever the DACL
        pid_ = pi.dwProcessId;
        // Under Wine a new process fills in its own command line as it starts: until then the
        // search cannot tell what it is. Tests look at processes that have started.
        for (int i = 0; !dacl && i < 200 && !engine::readCommandLine(pid_).ok(); ++i)
            Sleep(25);
    }
    ~Running() {
        if (process_ && TerminateProcess(process_.get(), 1))
            WaitForSingleObject(process_.get(), 5000);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    bool started() const { return process_.valid(); }
    // Still running after `ms` (0: now).
    bool runs(DWORD ms = 0) const { return WaitForSingleObject(process_.get(), ms) == WAIT_TIMEOUT; }
    bool endedNow() const { return WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }
    uint32_t pid() const { return pid_; }
    HANDLE handle() const { return process_.get(); }
    const std::wstring& commandLine() const { return commandLine_; }

private:
    base::UniqueHandle process_;
    uint32_t pid_ = 0;
    std::wstring commandLine_;
};

bool contains(const std::vector<uint32_t>& pids, uint32_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

const engine::InaccessibleProcess* findIn(const std::vector<engine::InaccessibleProcess>& list, uint32_t pid) {
    for (const auto& p : list)
        if (p.pid == pid)
            return &p;
    return nullptr;
}

uint32_t ourSession() {
    DWORD session = 0;
    EXPECT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    return session;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(toupper(c)); });
    return s;
}

TEST(EngineProcessRules, NamesCommandLinesAndFolders) {
    struct NameCase {
        const char* name;
        bool server, engine;
    } names[] = {
        {"TavikDesk.exe", true, true},  {"tavikdesk.EXE", true, true},  {"TAVIKDESK.EXE", true, true},
        {"rustdesk.exe", false, true},  {"RustDesk.Exe", false, true},  {"TavikDesk.exe.bak", false, false},
        {"TavikDesk", false, false},    {"xTavikDesk.exe", false, false}, {"notepad.exe", false, false},
        {"", false, false},
    };
    for (const auto& c : names) {
        EXPECT_EQ(engine::isServerImageName(c.name), c.server) << c.name;
        EXPECT_EQ(engine::isEngineImageName(c.name), c.engine) << c.name;
    }

    // A match anywhere in the line, in any case, as -match '--server' found it.
    struct LineCase {
        const char* line;
        bool server;
    } lines[] = {
        {"\"C:\\Users\\a\\AppData\\Local\\TavikDesk\\app\\TavikDesk.exe\" --server", true},
        {"TavikDesk.exe --SERVER", true},
        {"TavikDesk.exe --server-mode", true},
        {"C:\\x--server\\TavikDesk.exe", true},
        {"TavikDesk.exe --serve", false},
        {"TavikDesk.exe --get-id", false},
        {"TavikDesk.exe -server", false},
        {"", false},
    };
    for (const auto& c : lines)
        EXPECT_EQ(engine::commandLineHoldsServer(c.line), c.server) << c.line;

    // The folder's path as a literal (its brackets and plus signs are no pattern), anywhere in the
    // image path, letters of any script in any case.
    const std::string app = "C:\\Users\\a (b)+[c]\\AppData\\Local\\TavikDesk\\app";
    struct FolderCase {
        std::string image, folder;
        bool in;
    } folders[] = {
        {app + "\\TavikDesk.exe", app, true},
        {upper(app) + "\\TAVIKDESK.EXE", app, true},
        {app + "\\data\\rustdesk.exe", app, true},
        {"C:\\Users\\a (b)+[c]\\AppData\\Local\\TavikDesk\\TavikDesk.exe", app, false},
        {"C:\\Users\\a b\\AppData\\Local\\TavikDesk\\app\\TavikDesk.exe", app, false},
        {"C:\\Users\\other\\AppData\\Local\\TavikDesk\\app\\TavikDesk.exe", app, false},
        {"C:\\Program Files\\TavikDesk\\app\\TavikDesk.exe", app, false},
        // A plain substring: a sibling folder whose name begins with "app" matches too.
        {app + "-old\\TavikDesk.exe", app, true},
        {"C:\\Users\\ИВАН\\AppData\\Local\\TavikDesk\\app\\TavikDesk.exe",
         "C:\\Users\\иван\\AppData\\Local\\TavikDesk\\app", true},
        {"C:\\Users\\مریم\\AppData\\Local\\TavikDesk\\app\\TavikDesk.exe",
         "C:\\Users\\مریم\\AppData\\Local\\TavikDesk\\app", true},
        {"C:\\Users\\مریم\\AppData\\Local\\TavikDesk\\app\\TavikDesk.exe",
         "C:\\Users\\مريم\\AppData\\Local\\TavikDesk\\app", false},  // Arabic yeh, not Persian
        {"", app, false},
    };
    for (const auto& c : folders)
        EXPECT_EQ(engine::imagePathInFolder(c.image, c.folder), c.in) << c.image << " in " << c.folder;
}

TEST(EngineProcesses, TheListNamesEveryRunningProcessWithItsSession) {
    TempDir dir;
    Running child(demoEngine(), dir.path() + "\\Tavik Desk\\TavikDesk.exe", "--server");
    ASSERT_TRUE(child.started());
    auto listed = engine::listProcesses();
    ASSERT_TRUE(listed.ok()) << listed.error.message();
    bool sawUs = false, sawChild = false;
    for (const auto& p : listed.value) {
        if (p.pid == GetCurrentProcessId()) {
            sawUs = true;
            EXPECT_EQ(p.sessionId, ourSession());
            EXPECT_TRUE(base::AsciiLower(p.name) == "engine_tests.exe") << p.name;
        }
        if (p.pid == child.pid()) {
            sawChild = true;
            EXPECT_EQ(p.name, "TavikDesk.exe");
            EXPECT_EQ(p.sessionId, ourSession());
        }
    }
    EXPECT_TRUE(sawUs);
    EXPECT_TRUE(sawChild);
}

// Both ways of reading give the command line exactly as the process was started with it, quotes,
// spaces and Persian included.
TEST(EngineProcesses, CommandLinesAreReadAsGiven) {
    TempDir dir;
    Running child(testsupport::BinPath("hanger.exe"), dir.path() + "\\پوشه با فاصله\\TavikDesk.exe",
                  "--server \"a b\" سلام \\\"q\\\"");
    ASSERT_TRUE(child.started());
    const std::string want = base::Narrow(child.commandLine());
    auto line = engine::readCommandLine(child.pid());
    ASSERT_TRUE(line.ok()) << line.error.message();
    EXPECT_EQ(line.value, want);
    auto peb = engine::readCommandLineFromPeb(child.pid());
    ASSERT_TRUE(peb.ok()) << peb.error.message();
    EXPECT_EQ(peb.value, want);
    auto ours = engine::readCommandLine(GetCurrentProcessId());
    ASSERT_TRUE(ours.ok());
    EXPECT_EQ(ours.value, base::Narrow(GetCommandLineW()));

    // A process that cannot be read says why.
    Running closed(testsupport::BinPath("hanger.exe"), dir.path() + "\\closed\\TavikDesk.exe", "--server",
                   kOnlySynchronize);
    ASSERT_TRUE(closed.started());
    auto denied = engine::readCommandLine(closed.pid());
    EXPECT_FALSE(denied.ok());
    EXPECT_FALSE(engine::readCommandLineFromPeb(closed.pid()).ok());
}

// The server search of the supervision: every TavikDesk.exe with "--server" on its command line,
// wherever it runs and whoever started it.
TEST(EngineProcesses, ServersAreFoundByNameAndCommandLineWhereverTheyRun) {
    TempDir dir;
    const std::string hanger = testsupport::BinPath("hanger.exe");
    Running elsewhere(demoEngine(), dir.path() + "\\service\\app\\TavikDesk.exe", "--server");
    Running otherCase(hanger, dir.path() + "\\case\\tavikdesk.EXE", "--SERVER");
    testsupport::ScopedEnv hang("TAVIK_DEMO_GETID", "hang");
    Running asking(demoEngine(), dir.path() + "\\asking\\TavikDesk.exe", "--get-id");
    Running legacy(demoEngine(), dir.path() + "\\legacy\\rustdesk.exe", "--server");
    Running stranger(hanger, dir.path() + "\\stranger\\notepad.exe", "--server");
    for (const Running* r : {&elsewhere, &otherCase, &asking, &legacy, &stranger})
        ASSERT_TRUE(r->started());
    // A server that has ended, its object kept alive by our handle.
    Running ended(demoEngine(), dir.path() + "\\ended\\TavikDesk.exe", "--server");
    ASSERT_TRUE(ended.started());
    TerminateProcess(ended.handle(), 1);
    ASSERT_EQ(WaitForSingleObject(ended.handle(), 5000), WAIT_OBJECT_0);

    engine::ServerSearch found = engine::findServerProcesses();
    ASSERT_TRUE(found.listed);
    EXPECT_TRUE(contains(found.servers, elsewhere.pid()));
    EXPECT_TRUE(contains(found.servers, otherCase.pid()));
    for (const Running* r : {&asking, &legacy, &stranger, &ended})
        EXPECT_FALSE(contains(found.servers, r->pid())) << r->pid();
    for (const Running* r : {&elsewhere, &otherCase, &asking, &legacy, &stranger, &ended})
        EXPECT_EQ(findIn(found.unreadable, r->pid()), nullptr) << r->pid();
    ASSERT_FALSE(found.servers.empty());
    EXPECT_EQ(found.first(), found.servers.front());
    // The supervision takes the first that is an engine: the same-named launcher in another case is not.
    EXPECT_EQ(engine::findOurServerPID(), static_cast<int64_t>(elsewhere.pid()));

    // The first is the first in the system's list.
    auto listed = engine::listProcesses();
    ASSERT_TRUE(listed.ok());
    std::vector<uint32_t> order;
    for (const auto& p : listed.value)
        if (contains(found.servers, p.pid))
            order.push_back(p.pid);
    EXPECT_EQ(order, found.servers);
}

// A candidate whose command line cannot be read is neither a server nor nothing: it is named,
// with the session it runs in, so a caller can decide what it is.
TEST(EngineProcesses, ACandidateThatCannotBeReadIsReportedAsSuch) {
    TempDir dir;
    Running closedServer(demoEngine(), dir.path() + "\\service\\TavikDesk.exe", "--server", kOnlySynchronize);
    Running closedStranger(testsupport::BinPath("hanger.exe"), dir.path() + "\\x\\notepad.exe", "--server",
                           kOnlySynchronize);
    ASSERT_TRUE(closedServer.started());
    ASSERT_TRUE(closedStranger.started());

    engine::ServerSearch found = engine::findServerProcesses();
    ASSERT_TRUE(found.listed);
    EXPECT_FALSE(contains(found.servers, closedServer.pid()));
    const engine::InaccessibleProcess* seen = findIn(found.unreadable, closedServer.pid());
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->name, "TavikDesk.exe");
    EXPECT_EQ(seen->sessionId, ourSession());
    EXPECT_EQ(seen->error, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(findIn(found.unreadable, closedStranger.pid()), nullptr) << "not a candidate by its name";
    EXPECT_TRUE(closedServer.runs());
}

// The stop before a new deployment: the engines of the app folder end, and are gone when the
// call returns; everything else runs on.
TEST(EngineProcesses, StopEndsTheAppFoldersEnginesOnlyAndReturnsOnceTheyAreGone) {
    TempProfile profile;
    TempDir elsewhere;
    const std::string hanger = testsupport::BinPath("hanger.exe");
    const std::string root = profile.localAppData() + "\\TavikDesk";
    const std::string app = root + "\\app";
    Running server(demoEngine(), app + "\\TavikDesk.exe", "--server");
    Running legacy(demoEngine(), app + "\\rustdesk.exe", "--server");
    Running otherCase(hanger, app + "\\data\\TAVIKDESK.EXE", "");
    Running otherName(demoEngine(), app + "\\other.exe", "--server");
    Running launcherNamed(hanger, root + "\\TavikDesk.exe", "");
    Running outside(demoEngine(), elsewhere.path() + "\\app\\TavikDesk.exe", "--server");
    // Looked at, not to be ended: a service's engine as a standard user sees it.
    Running notMine(demoEngine(), app + "\\service\\TavikDesk.exe", "--server", kLookButNotTouch);
    // Not even to be looked at.
    Running closed(demoEngine(), app + "\\closed\\rustdesk.exe", "--server", kOnlySynchronize);
    for (const Running* r : {&server, &legacy, &otherCase, &otherName, &launcherNamed, &outside, &notMine, &closed})
        ASSERT_TRUE(r->started());
    ASSERT_TRUE(server.runs(300));

    // LOCALAPPDATA is compared without regard to case.
    testsupport::ScopedEnv local("LOCALAPPDATA", upper(profile.localAppData()).c_str());
    EXPECT_EQ(engine::stopFolder(), upper(profile.localAppData()) + "\\TavikDesk\\app");
    engine::EngineStop stop = engine::stopEnginesIn(engine::stopFolder());

    ASSERT_TRUE(stop.listed);
    for (const Running* r : {&server, &legacy, &otherCase}) {
        EXPECT_TRUE(r->endedNow()) << r->pid() << " still runs after the stop returned";
        EXPECT_TRUE(contains(stop.ended, r->pid())) << r->pid();
    }
    EXPECT_EQ(stop.ended.size(), 3u);
    for (const Running* r : {&otherName, &launcherNamed, &outside, &notMine, &closed})
        EXPECT_TRUE(r->runs()) << r->pid() << " was ended";

    ASSERT_EQ(stop.notEnded.size(), 1u);
    EXPECT_EQ(stop.notEnded[0].pid, notMine.pid());
    EXPECT_EQ(stop.notEnded[0].error, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(base::AsciiLower(stop.notEnded[0].imagePath), base::AsciiLower(app + "\\service\\TavikDesk.exe"));
    const engine::InaccessibleProcess* unread = findIn(stop.unreadable, closed.pid());
    ASSERT_NE(unread, nullptr);
    EXPECT_EQ(unread->name, "rustdesk.exe");
    EXPECT_EQ(unread->sessionId, ourSession());
    EXPECT_EQ(unread->error, static_cast<uint32_t>(ERROR_ACCESS_DENIED));

    // Nothing left to end: a second stop ends nothing and waits for nothing.
    engine::EngineStop again = engine::stopEnginesIn(engine::stopFolder());
    EXPECT_TRUE(again.ended.empty());
    EXPECT_TRUE(otherName.runs());
}

}  // namespace
