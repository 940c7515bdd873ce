/*
 * Runs real child programs to check how the engine starts processes, captures their output and
 * ends them. The helper argprint.exe reports the arguments, window flags and folder it received,
 * and parseReport turns that text into lists the tests can compare; bigprint.exe and hanger.exe
 * supply large output, exit codes and children that do not end. For captured runs the report
 * arrives through the pipe. Started programs are not waited for, so their report goes to a file
 * named in the environment, which must be set before the start.
 */
#include "engine/process.h"

#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "base/handles.h"
#include "base/utf.h"
#include "platform/files.h"
#include "engine/paths.h"
#include "engine/win_util.h"
#include "support/fake_ps_log.h"
#include "support/profile.h"

namespace {

using testsupport::BinPath;

// Reads two digits per byte, so "6162" gives "ab". An empty value is written as "-", which keeps
// an empty argument visible in the report.
std::string unhex(const std::string& h) {
    if (h == "-")
        return std::string();
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// argprint's report: key -> values in order (hex values decoded for arg, crt and cwd).
std::map<std::string, std::vector<std::string>> parseReport(const std::string& text) {
    std::map<std::string, std::vector<std::string>> r;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may lack its line feed; then it runs to the end of the text, and the step
        // past it ends the loop.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t sp = line.find(' ');
        // A line without a space becomes a key with an empty value, because substr with npos takes
        // the whole line.
        std::string key = line.substr(0, sp);
        std::string value = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (key == "arg" || key == "crt" || key == "cwd")
            value = unhex(value);
        r[key].push_back(value);
    }
    return r;
}

// Polls for up to 200 * 50 ms = 10 seconds. On timeout the empty text gives a report without a
// "pid" entry, so the callers fail on that check.
std::string waitForFile(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        auto content = platform::ReadWholeFile(path);
        if (content.ok())
            return content.value;
        Sleep(50);
    }
    return std::string();
}

// Compares text only, ignoring the case of ASCII letters; links and short names are not resolved.
bool sameFolder(const std::string& a, const std::string& b) {
    return base::AsciiLower(platform::CleanPath(a)) == base::AsciiLower(platform::CleanPath(b));
}

void copyTo(const std::string& from, const std::string& to) {
    ASSERT_TRUE(CopyFileW(base::Widen(from).c_str(), base::Widen(to).c_str(), FALSE)) << to;
}

// Changes the current folder for the whole process and puts it back at the end of the scope.
// Declare it after the temporary folder it enters: it is then destroyed first, and Windows does
// not remove a folder that is still a process's current one.
class CurrentDir {
public:
    explicit CurrentDir(const std::string& dir) {
        wchar_t buf[MAX_PATH + 1];
        // The call fills the buffer while the arguments are evaluated and returns the length, so
        // assign copies the finished text.
        old_.assign(buf, GetCurrentDirectoryW(MAX_PATH + 1, buf));
        SetCurrentDirectoryW(base::Widen(dir).c_str());
    }
    ~CurrentDir() { SetCurrentDirectoryW(old_.c_str()); }

private:
    std::wstring old_;
};

void killPid(DWORD pid) {
    // SYNCHRONIZE is needed for the wait below. TerminateProcess returns before the process is
    // gone, and the callers check right afterwards that it is no longer running.
    base::UniqueHandle p(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (p) {
        TerminateProcess(p.get(), 9);
        WaitForSingleObject(p.get(), 5000);
    }
}

TEST(Process, ArgumentsRoundTripThroughAChild) {
    // No arguments and one empty argument are separate cases, since an empty string survives only
    // if it is quoted. The other rows mix quotes, trailing backslashes, tabs and Persian text,
    // where quoting rules differ most easily.
    const std::vector<engine::Args> cases = {
        {},
        {""},
        {"", "", "a"},
        {"plain", "two words", "\ttab"},
        {"say \"hi\"", "\"", "\"\"", "a\"b\\\"c"},
        {"trail\\", "trail\\\\", "C:\\Program Files\\", "\\\\server\\share\\", "\\"},
        {"back\\\\\"quote", "x\\y z"},
        {"پشتیبانی تاویک", "رمز \"ویژه\"\\"},
        {"--config", "C:\\Users\\a b\\AppData\\Local\\TavikDesk\\app"},
    };
    for (const auto& args : cases) {
        engine::RunOutput r = engine::runCapture(BinPath("argprint.exe"), args);
        ASSERT_FALSE(r.error) << r.error.message();
        auto rep = parseReport(r.output);
        // For the row without arguments the report has no such key; operator[] then creates an
        // empty list, which equals the expected one.
        EXPECT_EQ(rep["arg"], args) << r.output;
        EXPECT_EQ(rep["crt"], args) << r.output;
    }
}

TEST(Process, BuildCommandLineQuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(engine::BuildCommandLine(L"C:\\x\\a.exe", {L"--get-id"}), L"C:\\x\\a.exe --get-id");
    EXPECT_EQ(engine::BuildCommandLine(L"C:\\a b\\a.exe", {L"", L"x y", L"a\\\"b", L"t\\"}),
              L"\"C:\\a b\\a.exe\" \"\" \"x y\" \"a\\\\\\\"b\" t\\");
    // The space forces quotes here, so the final backslash is doubled; otherwise it would escape
    // the closing quote.
    EXPECT_EQ(engine::BuildCommandLine(L"a.exe", {L"t \\"}), L"a.exe \"t \\\\\"");
}

TEST(Process, CapturedChildIsHiddenAndRunsInTheProgramsFolder) {
    engine::RunOutput r = engine::runCapture(BinPath("argprint.exe"), {"x"});
    ASSERT_FALSE(r.error) << r.error.message();
    auto rep = parseReport(r.output);
    ASSERT_EQ(rep["flags"].size(), 1u);
    DWORD flags = std::stoul(rep["flags"][0]);
    // The show value counts only when this flag is set, so both are checked.
    EXPECT_TRUE(flags & STARTF_USESHOWWINDOW);
    EXPECT_EQ(rep["show"][0], std::to_string(SW_HIDE));
    EXPECT_TRUE(sameFolder(rep["cwd"][0], testsupport::TestBinDir())) << rep["cwd"][0];
}

TEST(Process, StartProcessHidesUnlessAnArgumentIsExactlyServerOrCm) {
    // The match is exact in case and length but may be at any position: "--cm" as the third
    // argument shows the window, while "--SERVER", "--cmd" and " --server" do not. Recording the
    // process ID is a separate choice, as the hidden "--serverX" row with record set shows.
    struct Case {
        engine::Args args;
        bool record;
        bool hidden;
    } cases[] = {
        {{"--server"}, true, false},
        {{"--version"}, false, true},
        {{"--serverX"}, true, true},
        {{"--cm"}, false, false},
        {{"--config", "x", "--cm"}, false, false},
        {{"--cmd"}, false, true},
        {{"--SERVER"}, false, true},
        {{" --server"}, false, true},
    };
    for (const auto& c : cases) {
        testsupport::TempProfile profile;
        testsupport::TempDir out;
        std::string report = out.path() + "\\report.txt";
        testsupport::ScopedEnv env("TAVIK_ARGPRINT_OUT", report.c_str());
        // Takes the last argument as the label, so a row must have at least one.
        std::string label = c.args.back();
        // Returns without waiting for the child, which is why the report is polled for.
        ASSERT_FALSE(engine::startProcess(BinPath("argprint.exe"), c.args, c.record)) << label;
        auto rep = parseReport(waitForFile(report));
        ASSERT_EQ(rep["pid"].size(), 1u) << label;
        EXPECT_EQ(rep["arg"], c.args);
        DWORD flags = std::stoul(rep["flags"][0]);
        EXPECT_EQ((flags & STARTF_USESHOWWINDOW) != 0, c.hidden) << label;
        if (c.hidden) {
            EXPECT_EQ(rep["show"][0], std::to_string(SW_HIDE)) << label;
        }
        EXPECT_TRUE(sameFolder(rep["cwd"][0], testsupport::TestBinDir())) << label;
        if (c.record) {
            EXPECT_EQ(engine::readServerPID(), std::stoll(rep["pid"][0])) << label;
        } else {
            // A start that is not recorded must leave no pid file; otherwise it could be taken for
            // the server.
            EXPECT_FALSE(platform::PathExists(engine::pidPath())) << label;
        }
    }
}

TEST(Process, StartHiddenRecordsThePid) {
    testsupport::TempProfile profile;
    testsupport::TempDir out;
    std::string report = out.path() + "\\report.txt";
    testsupport::ScopedEnv env("TAVIK_ARGPRINT_OUT", report.c_str());
    // Unlike startProcess, it takes no record flag: the pid file is written in any case, and the
    // window is hidden.
    ASSERT_FALSE(engine::startHidden(BinPath("argprint.exe"), {"--get-id"}));
    auto rep = parseReport(waitForFile(report));
    ASSERT_EQ(rep["pid"].size(), 1u);
    EXPECT_EQ(engine::readServerPID(), std::stoll(rep["pid"][0]));
    EXPECT_TRUE(std::stoul(rep["flags"][0]) & STARTF_USESHOWWINDOW);
}

TEST(Process, StartFailuresAreErrors) {
    testsupport::TempProfile profile;
    // Asks for recording although the start fails, so the next check proves that no pid file is
    // written for a process that does not exist.
    EXPECT_TRUE(engine::startProcess("C:\\no\\such\\program.exe", {"--server"}, true));
    EXPECT_FALSE(platform::PathExists(engine::pidPath()));
    engine::RunOutput r = engine::runCapture("C:\\no\\such\\program.exe", {});
    EXPECT_TRUE(r.error);
    EXPECT_EQ(r.output, "");
}

TEST(Process, ResolveProgramMapsSystemToolsToTheSystemFolder) {
    wchar_t buf[MAX_PATH + 1];
    std::string sys = base::Narrow(std::wstring_view(buf, GetSystemDirectoryW(buf, MAX_PATH + 1)));
    // Only bare names are mapped, whatever their case and with or without ".exe". A name with a
    // folder, even ".\\cmd.exe", is the caller's explicit choice and stays as it is, and so does
    // an unknown name such as "scx".
    struct Case {
        const char* in;
        std::string want;
    } cases[] = {
        {"powershell", sys + "\\WindowsPowerShell\\v1.0\\powershell.exe"},
        {"PowerShell.EXE", sys + "\\WindowsPowerShell\\v1.0\\powershell.exe"},
        {"sc", sys + "\\sc.exe"},
        {"SC.exe", sys + "\\sc.exe"},
        {"cmd", sys + "\\cmd.exe"},
        {"Cmd.Exe", sys + "\\cmd.exe"},
        {"C:\\Downloads\\sc.exe", "C:\\Downloads\\sc.exe"},
        {".\\cmd.exe", ".\\cmd.exe"},
        {"scx", "scx"},
        {"C:\\u\\TavikDesk\\app\\TavikDesk.exe", "C:\\u\\TavikDesk\\app\\TavikDesk.exe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::ResolveProgram(c.in), c.want) << c.in;
}

// The bare names must reach the system's copies even with look-alikes in the current folder;
// the child still runs in the current folder, with our environment.
TEST(Process, PlantedProgramsInTheCurrentFolderAreNeverRun) {
    testsupport::TempDir dir;
    // The copies all act as argprint, whose output gives it away. The ".com" and ".bat" names
    // cover a lookup that tries other extensions.
    for (const char* name : {"sc.exe", "powershell.exe", "cmd.exe", "sc.com", "cmd.bat"})
        copyTo(BinPath("argprint.exe"), dir.path() + "\\" + name);
    CurrentDir cd(dir.path());
    testsupport::ScopedEnv env("TAVIK_ENV_PROBE", "probe-value");

    // Prints two lines: the variable, then the current folder. There is no space before "&"
    // because echo would print it too.
    engine::RunOutput r = engine::runCapture("cmd", {"/c", "echo %TAVIK_ENV_PROBE%& cd"});
    EXPECT_FALSE(r.error) << r.error.message();
    EXPECT_EQ(r.output.find("argprint"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("probe-value"), std::string::npos) << r.output;
    // Skips the first line, so only the folder printed by cd is compared; trimming removes its
    // line break.
    EXPECT_TRUE(sameFolder(base::TrimSpace(r.output.substr(r.output.find('\n') + 1)), dir.path())) << r.output;

    // PowerShell on purpose: its runs go to a record of this test's, which shows the system's one ran.
    const std::string psLog = dir.path() + "\\ps.log";
    testsupport::ScopedEnv psLogEnv("TAVIK_FAKE_PS_LOG", psLog.c_str());
    for (const char* prog : {"sc", "sc.exe", "powershell", "powershell.exe"}) {
        // The error is not checked, because asking for a service that does not exist may well
        // fail. What counts is who answered.
        r = engine::runCapture(prog, {"query", "TavikDeskNoSuchService"});
        EXPECT_EQ(r.output.find("argprint"), std::string::npos) << prog << ": " << r.output;
    }
    // Two of the four names in the loop are PowerShell, so two records are expected.
    EXPECT_EQ(testsupport::ReadFakePsLog(psLog).size(), 2u);
}

// The launcher's own folder (usually Downloads): a runner copied beside planted programs.
TEST(Process, PlantedProgramsBesideTheLauncherAreNeverRun) {
    testsupport::TempDir dir;
    // Windows looks in the folder of the starting program before the system folder, so the runner
    // has to lie beside the look-alikes for this test to mean anything.
    copyTo(BinPath("capture_runner.exe"), dir.path() + "\\runner.exe");
    for (const char* name : {"sc.exe", "powershell.exe", "cmd.exe"})
        copyTo(BinPath("argprint.exe"), dir.path() + "\\" + name);
    // PowerShell on purpose: its runs go to a record of this test's, which shows the system's one ran.
    const std::string psLog = dir.path() + "\\ps.log";
    testsupport::ScopedEnv psLogEnv("TAVIK_FAKE_PS_LOG", psLog.c_str());
    for (const char* prog : {"sc", "sc.exe", "powershell", "PowerShell.exe", "cmd", "cmd.exe"}) {
        // The engine starts the runner by its full path, and the runner then starts the tool by
        // its bare name. The error checked here is therefore the runner's own.
        engine::RunOutput r = engine::runCapture(dir.path() + "\\runner.exe", {prog, "/c", "echo", "system-tool"});
        ASSERT_FALSE(r.error) << r.error.message();
        EXPECT_EQ(r.output.find("argprint"), std::string::npos) << prog << ": " << r.output;
        // A test for the prefix "cmd": only that tool understands "/c echo", so only its output
        // must contain the text.
        if (std::string(prog).rfind("cmd", 0) == 0) {
            EXPECT_NE(r.output.find("system-tool"), std::string::npos) << r.output;
        }
    }
    // Two of the six names are PowerShell, one of them in mixed case.
    EXPECT_EQ(testsupport::ReadFakePsLog(psLog).size(), 2u);
}

TEST(Process, StdoutAndStderrShareOnePipeInOrder) {
    using std::chrono::milliseconds;
    // With a cap of 7 bytes, "out1\n" takes 5 and "er" the other 2. Cutting the output is not an
    // error, and the child still runs to its end.
    struct Case {
        engine::RunLimits limits;
        const char* want;
    } cases[] = {
        {{}, "out1\nerr1\nout2\nerr2\n"},
        {{milliseconds(0), 1 << 20}, "out1\nerr1\nout2\nerr2\n"},  // unbounded wait
        {{milliseconds(20000), 7}, "out1\ner"},
    };
    for (const auto& c : cases) {
        engine::RunOutput r = engine::runCaptureWith(BinPath("bigprint.exe"), {"--interleave"}, c.limits);
        EXPECT_FALSE(r.error) << r.error.message();
        EXPECT_EQ(r.output, c.want);
    }
}

TEST(Process, NonZeroExitIsAnErrorWithTheOutput) {
    engine::RunOutput r = engine::runCapture(BinPath("bigprint.exe"), {"--exit", "7"});
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error.message().find('7'), std::string::npos) << r.error.message();
    // The output is kept beside the error, so a caller can show what the program said before it
    // failed.
    EXPECT_EQ(r.output, "bye\n");
    r = engine::runCapture(BinPath("bigprint.exe"), {"--exit", "0"});
    EXPECT_FALSE(r.error);
}

TEST(Process, CaptureInFlightRunsWhileTheCallerGoesOn) {
    // More output than the pipe holds: the child waits for finish() to read it.
    engine::CaptureInFlight big(BinPath("bigprint.exe"), {"1"});
    engine::CaptureInFlight failing(BinPath("bigprint.exe"), {"--exit", "7"});
    // A failed start does not show here: the object is created all the same, and finish() returns
    // the error.
    engine::CaptureInFlight missing(BinPath("no-such-program.exe"), {});
    // The small child runs to its end while this thread does not collect anything.
    ASSERT_EQ(WaitForSingleObject(failing.process(), 20000), DWORD(WAIT_OBJECT_0));
    const engine::RunOutput& b = big.finish();
    EXPECT_FALSE(b.error) << b.error.message();
    ASSERT_EQ(b.output.size(), size_t(1) << 20);
    // The lines are 64 bytes long, so 1 MiB holds 16384 of them, and the last one is numbered
    // 16383.
    EXPECT_EQ(b.output.substr(b.output.size() - 64, 9), "00016383 ");
    // The same address means that the second call returns the stored result and does not read
    // again.
    EXPECT_EQ(&big.finish(), &b);  // collected once

    const engine::RunOutput& f = failing.finish();
    ASSERT_TRUE(f.error);
    EXPECT_NE(f.error.message().find('7'), std::string::npos) << f.error.message();
    EXPECT_EQ(f.output, "bye\n");
    EXPECT_TRUE(missing.finish().error);
}

// A message loop waits for the child's end and takes its output as it comes: 4 MiB (far more
// than the pipe holds) under a 1 MiB cap, and a child that says little.
TEST(Process, ACallerWaitingElsewhereKeepsTheOutputFlowing) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        size_t size;
        const char* head;
    } cases[] = {{"flood", {"4"}, size_t(1) << 20, "00000000 x"}, {"short", {"--exit", "0"}, 4, "bye\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The flood writes 4 MiB but only the first is kept; the rest still has to be read, or the
        // child would block on the full pipe and not end.
        engine::CaptureInFlight run(BinPath("bigprint.exe"), c.args, {std::chrono::seconds(30), size_t(1) << 20});
        ASSERT_TRUE(run.outputReady());
        const ULONGLONG start = GetTickCount64();
        // Ends when the child does, or after 20 seconds so that a stalled child fails the test
        // instead of hanging it.
        while (WaitForSingleObject(run.process(), 0) == WAIT_TIMEOUT && GetTickCount64() - start < 20000) {
            run.takeOutput();
            // Waiting on both handles wakes the loop for new output as well as for the end.
            // Waiting on the process alone would stall as soon as the pipe is full.
            HANDLE waits[2] = {run.process(), run.outputReady()};
            WaitForMultipleObjects(2, waits, FALSE, 20000);
        }
        // Tells the two ways out of the loop apart: only a child that has ended lets the test go
        // on.
        ASSERT_EQ(WaitForSingleObject(run.process(), 0), DWORD(WAIT_OBJECT_0)) << "the child waits on a full pipe";
        run.takeOutput();  // after the end, as a loop may call it once more
        const engine::RunOutput& r = run.finish();
        EXPECT_FALSE(r.error) << r.error.message();
        ASSERT_EQ(r.output.size(), c.size);
        EXPECT_EQ(r.output.substr(0, strlen(c.head)), c.head);
    }
}

TEST(Process, CaptureInFlightCountsItsBoundFromTheStart) {
    engine::CaptureInFlight hang(BinPath("hanger.exe"), {}, {std::chrono::milliseconds(1500), 1 << 20});
    // Sleeps past the 1500 ms bound before collecting. If the bound were counted from finish(),
    // that call would take at least another 1500 ms and fail the check below.
    Sleep(2500);
    ULONGLONG start = GetTickCount64();
    const engine::RunOutput& r = hang.finish();
    EXPECT_LT(GetTickCount64() - start, 1500u);
    ASSERT_TRUE(r.error);
    ASSERT_EQ(r.output.rfind("hanging ", 0), 0u) << r.output;
    // The child prints its own process ID after the 8 characters of "hanging ", so the test can
    // check that the process was really ended.
    EXPECT_FALSE(engine::isPIDRunning(std::stoll(r.output.substr(8))));
}

// A capture pipe is made before the inheritance lock is taken. Its write end must not be
// inheritable by then, or a child that another thread starts with inherited handles at that
// moment gets it (Wine passes every inheritable handle) and holds our read open.
TEST(Process, ACapturePipeIsNotInheritedByAnotherThreadsChild) {
    auto pipe = engine::makeCapturePipe();
    ASSERT_TRUE(pipe.ok()) << pipe.error.message();
    // Both ends are checked, because Windows inherits by handle and a flag on either one would be
    // enough.
    for (HANDLE h : {pipe.value.read.get(), pipe.value.write.get()}) {
        DWORD flags = 0;
        ASSERT_TRUE(GetHandleInformation(h, &flags));
        EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    }
    // The child is told the number of this process's write handle and reports whether it is open
    // on its side. The pipe stays open here during the run, so "closed" can come only from the
    // handle not being passed on.
    std::string value = std::to_string(reinterpret_cast<uintptr_t>(pipe.value.write.get()));
    testsupport::ScopedEnv env("TAVIK_ARGPRINT_HANDLE", value.c_str());
    engine::RunOutput r = engine::runCapture(BinPath("argprint.exe"), {});
    ASSERT_FALSE(r.error) << r.error.message();
    EXPECT_EQ(parseReport(r.output)["handle"], std::vector<std::string>{"closed"}) << r.output;
}

TEST(Process, HangingChildIsEndedAtTheBound) {
    ULONGLONG start = GetTickCount64();
    engine::RunOutput r = engine::runCaptureWith(BinPath("hanger.exe"), {}, {std::chrono::milliseconds(1500), 1 << 20});
    ULONGLONG took = GetTickCount64() - start;
    ASSERT_TRUE(r.error);
    ASSERT_EQ(r.output.rfind("hanging ", 0), 0u) << r.output;
    // The lower bound, slightly under 1500 ms for timer slack, shows that the child was given its
    // time; the upper one is wide so that a slow machine does not fail.
    EXPECT_GE(took, 1400u);
    EXPECT_LT(took, 15000u);
    EXPECT_FALSE(engine::isPIDRunning(std::stoll(r.output.substr(8))));
}

TEST(Process, DefaultBoundIsAboutThirtySeconds) {
    ULONGLONG start = GetTickCount64();
    engine::RunOutput r = engine::runCapture(BinPath("hanger.exe"), {});
    ULONGLONG took = GetTickCount64() - start;
    ASSERT_TRUE(r.error);
    // Uses no limits of its own, so this pins the default. The test takes about half a minute by
    // design.
    EXPECT_GE(took, 29000u);
    EXPECT_LT(took, 60000u);
    ASSERT_EQ(r.output.rfind("hanging ", 0), 0u) << r.output;
    EXPECT_FALSE(engine::isPIDRunning(std::stoll(r.output.substr(8))));
}

TEST(Process, GrandchildHoldingThePipeDoesNotBlock) {
    engine::RunOutput r = engine::runCaptureWith(BinPath("hanger.exe"), {"--spawn"}, {std::chrono::seconds(20), 1 << 20});
    // The child ends, but its own child still has the pipe open, so the end of the stream does not
    // come. No error within the 20 seconds means that the run ends with the child and not with the
    // pipe.
    EXPECT_FALSE(r.error) << r.error.message();
    ASSERT_EQ(r.output.rfind("grandchild ", 0), 0u) << r.output;
    DWORD grandchild = std::stoul(r.output.substr(11));
    // Still alive: a normal end of the run does not take the grandchild with it, so the test has
    // to end it itself.
    EXPECT_TRUE(engine::isPIDRunning(grandchild));
    killPid(grandchild);
    EXPECT_FALSE(engine::isPIDRunning(grandchild));
}

TEST(Process, HugeOutputIsCappedWithoutBlocking) {
    // The peak figure does not fall during a process's life, so only its growth across the run
    // says something.
    PROCESS_MEMORY_COUNTERS before{};
    K32GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof(before));
    engine::RunOutput r = engine::runCaptureWith(BinPath("bigprint.exe"), {"100"}, {std::chrono::seconds(120), 1 << 20});
    PROCESS_MEMORY_COUNTERS after{};
    K32GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof(after));
    // Finishing without error means the child could write all 100 MiB: the rest was drained.
    EXPECT_FALSE(r.error) << r.error.message();
    // Holding all 100 MiB would exceed the 48 MiB allowed, while the 1 MiB that is kept leaves
    // plenty of room for other use.
    EXPECT_LT(after.PeakPagefileUsage, before.PeakPagefileUsage + 48u * 1024 * 1024);
    ASSERT_EQ(r.output.size(), size_t(1) << 20);
    // The first and last lines kept, 0 and 16383, show that the cap keeps the beginning of the
    // output, without gaps at either end.
    EXPECT_EQ(r.output.substr(0, 9), "00000000 ");
    EXPECT_EQ(r.output.substr(r.output.size() - 64, 9), "00016383 ");
}

}  // namespace
