// The launcher asking for full access, against a stand-in for its elevated run
// (testing/test_programs/elevated_standin.cpp) and a program that never ends. Wine starts a
// "runas" request without a prompt; a declined prompt is a start that fails with ERROR_CANCELLED.

#include "engine/full_access/elevation.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "platform/files.h"
#include "engine/paths.h"
#include "engine/full_access/secure_dirs.h"
#include "support/profile.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct StandinRecord {
    std::vector<std::string> args;
    std::map<std::string, std::string> values;  // parent, server, password
    bool complete = false;
};

StandinRecord readRecord(const std::string& path) {
    StandinRecord r;
    auto data = platform::ReadWholeFile(path);
    if (!data.ok())
        return r;
    size_t at = 0;
    while (at < data.value.size()) {
        size_t end = data.value.find('\n', at);
        if (end == std::string::npos)
            end = data.value.size();
        std::string line = data.value.substr(at, end - at);
        at = end + 1;
        size_t space = line.find(' ');
        std::string key = line.substr(0, space);
        std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "arg")
            r.args.push_back(value);
        else if (key == "end")
            r.complete = true;
        else
            r.values[key] = value;
    }
    return r;
}

// What the elevation asked the shell for, and the process it got (kept so a test can end it).
struct StartSeen {
    int calls = 0;
    ULONG mask = 0;
    HWND hwnd = nullptr;
    std::wstring verb, file, parameters;
    bool directoryGiven = false;
    int show = -1;
    HRESULT comOnThread = E_FAIL;  // what CoInitializeEx said inside the call
    base::UniqueHandle process;
};

std::function<BOOL(SHELLEXECUTEINFOW*)> recordingStart(StartSeen* seen) {
    return [seen](SHELLEXECUTEINFOW* sei) {
        ++seen->calls;
        seen->mask = sei->fMask;
        seen->hwnd = sei->hwnd;
        seen->verb = sei->lpVerb ? sei->lpVerb : L"";
        seen->file = sei->lpFile ? sei->lpFile : L"";
        seen->parameters = sei->lpParameters ? sei->lpParameters : L"";
        seen->directoryGiven = sei->lpDirectory != nullptr;
        seen->show = sei->nShow;
        seen->comOnThread = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (SUCCEEDED(seen->comOnThread))
            CoUninitialize();
        BOOL ok = ShellExecuteExW(sei);
        DWORD error = GetLastError();
        if (ok && sei->hProcess) {
            HANDLE dup = nullptr;
            DuplicateHandle(GetCurrentProcess(), sei->hProcess, GetCurrentProcess(), &dup, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
            seen->process.reset(dup);
        }
        SetLastError(error);
        return ok;
    };
}

class Elevation : public testing::Test {
protected:
    void SetUp() override { recordPath_ = platform::JoinPath({dir_.path(), "record.txt"}); }
    void TearDown() override {
        if (seen_.process && WaitForSingleObject(seen_.process.get(), 0) == WAIT_TIMEOUT)
            TerminateProcess(seen_.process.get(), 1);
    }
    engine::ElevationRequest standin(engine::FullAccessVerb verb, const std::string& password) {
        engine::ElevationRequest r;
        r.verb = verb;
        r.password = password;
        r.program = testsupport::BinPath("elevated_standin.exe");
        r.shellExecute = recordingStart(&seen_);
        return r;
    }
    bool pipeGone() const {
        std::wstring name = base::Widen(engine::FullAccessPipeName(GetCurrentProcessId()));
        base::UniqueFile client(CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        return !client && GetLastError() == ERROR_FILE_NOT_FOUND;
    }

    testsupport::TempDir dir_;
    std::string recordPath_;
    testsupport::ScopedEnv record_{"TAVIK_STANDIN_RECORD", nullptr};
    testsupport::ScopedEnv connect_{"TAVIK_STANDIN_CONNECT", nullptr};
    testsupport::ScopedEnv exit_{"TAVIK_STANDIN_EXIT", nullptr};
    testsupport::ScopedEnv service_{"TAVIK_STANDIN_SERVICE", nullptr};
    StartSeen seen_;
};

TEST(ElevatedParameters, AreTheSwitchAndTheVerbThatTheElevatedRunParses) {
    struct Case {
        engine::FullAccessVerb verb;
        const wchar_t* want;
    } cases[] = {{engine::FullAccessVerb::Install, L"--full-access install"},
                 {engine::FullAccessVerb::Update, L"--full-access update"},
                 {engine::FullAccessVerb::Remove, L"--full-access remove"}};
    for (const auto& c : cases) {
        std::wstring params = engine::ElevatedParameters(c.verb);
        EXPECT_EQ(params, c.want);
        // As Windows hands the command line to the elevated program.
        std::wstring line = L"\"C:\\Users\\x\\Downloads\\TavikDesk.exe\" " + params;
        int argc = 0;
        wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
        ASSERT_TRUE(argv);
        auto parsed = engine::ParseFullAccessArgs(argc - 1, argv + 1);
        LocalFree(argv);
        ASSERT_TRUE(parsed) << base::Narrow(params);
        EXPECT_EQ(*parsed, c.verb);
    }
}

TEST_F(Elevation, StartsTheProgramElevatedAndHandsThePasswordToItAlone) {
    testsupport::ScopedEnv rec("TAVIK_STANDIN_RECORD", recordPath_.c_str());
    auto owner = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(owner);
    engine::ElevationRequest r = standin(engine::FullAccessVerb::Update, "Pw3 x’y\u0645");
    r.owner = owner;
    // On a thread of its own, as the window's task runs it: COM is the call's own there.
    engine::ElevationResult result;
    HRESULT comAfter = E_FAIL;
    std::thread([&] {
        result = engine::RunElevated(r);
        comAfter = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (SUCCEEDED(comAfter))
            CoUninitialize();
    }).join();
    DestroyWindow(owner);
    EXPECT_EQ(comAfter, S_OK) << "COM was left initialised on the calling thread";

    EXPECT_EQ(result.outcome, engine::ElevationOutcome::Done) << result.reason;
    EXPECT_EQ(result.code, 0u);
    ASSERT_EQ(seen_.calls, 1);
    EXPECT_EQ(seen_.verb, L"runas");
    EXPECT_EQ(seen_.mask, ULONG(SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC));
    EXPECT_EQ(seen_.hwnd, owner);
    EXPECT_EQ(seen_.show, SW_HIDE);
    EXPECT_EQ(base::Narrow(seen_.file), r.program);
    EXPECT_EQ(seen_.parameters, L"--full-access update");
    EXPECT_FALSE(seen_.directoryGiven);
    EXPECT_EQ(seen_.comOnThread, S_FALSE) << "COM was not initialised on the calling thread";

    StandinRecord got = readRecord(recordPath_);
    ASSERT_TRUE(got.complete);
    EXPECT_EQ(got.args, (std::vector<std::string>{"--full-access", "update"}));
    EXPECT_EQ(got.values["parent"], std::to_string(GetCurrentProcessId()));
    EXPECT_EQ(got.values["server"], std::to_string(GetCurrentProcessId()));
    EXPECT_EQ(got.values["password"], "Pw3 x’y\u0645");
    EXPECT_TRUE(pipeGone());
}

// The run's exit code is the outcome: 0 done, anything else failed with that code, a cancelled
// one included (only the start itself can be declined).
TEST_F(Elevation, ExitCodeOfTheRunIsTheOutcome) {
    testsupport::ScopedEnv rec("TAVIK_STANDIN_RECORD", recordPath_.c_str());
    struct Case {
        const char* exit;
        engine::ElevationOutcome outcome;
        DWORD code;
    } cases[] = {{"0", engine::ElevationOutcome::Done, 0},
                 {"5", engine::ElevationOutcome::Failed, ERROR_ACCESS_DENIED},
                 {"1223", engine::ElevationOutcome::Failed, ERROR_CANCELLED},
                 {"1073", engine::ElevationOutcome::Failed, ERROR_SERVICE_EXISTS}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exit);
        testsupport::ScopedEnv exit("TAVIK_STANDIN_EXIT", c.exit);
        engine::ElevationResult result = engine::RunElevated(standin(engine::FullAccessVerb::Install, "pw123456"));
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.code, c.code);
        if (c.code != 0) {
            // A readable reason: the step and the system's text for the code.
            EXPECT_NE(result.reason.find("دسترسی کامل انجام نشد"), std::string::npos) << result.reason;
            EXPECT_GT(result.reason.size(), std::string("دسترسی کامل انجام نشد: ").size()) << result.reason;
        }
        EXPECT_EQ(readRecord(recordPath_).values["password"], "pw123456");
    }
}

TEST_F(Elevation, DeclinedPromptStartsNothingAndLeavesNoPipe) {
    int calls = 0;
    engine::ElevationRequest r = standin(engine::FullAccessVerb::Install, "pw123456");
    r.shellExecute = [&](SHELLEXECUTEINFOW* sei) {
        ++calls;
        EXPECT_FALSE(pipeGone()) << "the pipe must be served before the start";
        sei->hProcess = nullptr;
        SetLastError(ERROR_CANCELLED);
        return FALSE;
    };
    engine::ElevationResult result = engine::RunElevated(r);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result.outcome, engine::ElevationOutcome::Declined);
    EXPECT_TRUE(pipeGone());

    // Any other failure of the start is a failure with its code.
    r.shellExecute = [](SHELLEXECUTEINFOW* sei) {
        sei->hProcess = nullptr;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    };
    result = engine::RunElevated(r);
    EXPECT_EQ(result.outcome, engine::ElevationOutcome::Failed);
    EXPECT_EQ(result.code, DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(result.reason.empty());
}

// The pipe is served with the descriptor that lets only SYSTEM and Administrators open it: read
// from the pipe itself while it is served (a kernel object's descriptor, which Wine's server keeps;
// it is files whose descriptors Wine does not keep).
TEST_F(Elevation, ThePipeIsServedWithItsOwnDescriptor) {
    std::string seen;
    engine::ElevationRequest r = standin(engine::FullAccessVerb::Install, "pw123456");
    r.shellExecute = [&](SHELLEXECUTEINFOW* sei) {
        const std::wstring name = base::Widen(engine::FullAccessPipeName(GetCurrentProcessId()));
        base::UniqueFile pipe(CreateFileW(name.c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (pipe && GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &sd) == ERROR_SUCCESS) {
            LPWSTR text = nullptr;
            if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                     &text, nullptr)) {
                seen = base::Narrow(text);
                LocalFree(text);
            }
            LocalFree(sd);
        }
        sei->hProcess = nullptr;
        SetLastError(ERROR_CANCELLED);
        return FALSE;
    };
    (void)engine::RunElevated(r);
    auto want = engine::securityDescriptorFromSddl(engine::passwordPipeSddl());
    ASSERT_TRUE(want.ok());
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(want.value.get(), SDDL_REVISION_1,
                                                                     DACL_SECURITY_INFORMATION, &text, nullptr));
    const std::string wanted = base::Narrow(text);
    LocalFree(text);
    EXPECT_EQ(seen, wanted);
}

// A run that never ends: the wait for its connection and the wait for its end are both bounded,
// and the pipe is closed once the first has passed.
TEST_F(Elevation, RunThatNeverEndsTimesOutAtTheLimit) {
    engine::ElevationRequest r = standin(engine::FullAccessVerb::Install, "pw123456");
    r.program = testsupport::BinPath("hanger.exe");
    r.connectLimit = 1s;
    r.runLimit = 3s;
    auto begin = Clock::now();
    engine::ElevationResult result = engine::RunElevated(r);
    auto took = Clock::now() - begin;
    EXPECT_EQ(result.outcome, engine::ElevationOutcome::TimedOut);
    EXPECT_FALSE(result.reason.empty());
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 20s);
    EXPECT_TRUE(pipeGone());
    ASSERT_TRUE(seen_.process);
    EXPECT_EQ(WaitForSingleObject(seen_.process.get(), 0), DWORD(WAIT_TIMEOUT)) << "the run is left to end by itself";
}

// A run that needs no password (a removal) and never connects ends when it ends, not at the
// connection's limit.
TEST_F(Elevation, RunThatNeverConnectsEndsWithItsOwnExit) {
    testsupport::ScopedEnv rec("TAVIK_STANDIN_RECORD", recordPath_.c_str());
    testsupport::ScopedEnv connect("TAVIK_STANDIN_CONNECT", "no");
    engine::ElevationRequest r = standin(engine::FullAccessVerb::Remove, "");
    r.connectLimit = 60s;
    auto begin = Clock::now();
    engine::ElevationResult result = engine::RunElevated(r);
    EXPECT_EQ(result.outcome, engine::ElevationOutcome::Done) << result.reason;
    EXPECT_LT(Clock::now() - begin, 30s);
    EXPECT_EQ(readRecord(recordPath_).args, (std::vector<std::string>{"--full-access", "remove"}));
}

// Another program that connects first (it knows the name: it is built from our process id) gets
// nothing, and the started process still gets the password.
TEST_F(Elevation, ClientThatIsNotTheStartedProcessGetsNothing) {
    testsupport::ScopedEnv rec("TAVIK_STANDIN_RECORD", recordPath_.c_str());
    engine::ElevationRequest r = standin(engine::FullAccessVerb::Install, "pw123456");
    auto realStart = r.shellExecute;
    base::UniqueFile squatter;
    r.shellExecute = [&](SHELLEXECUTEINFOW* sei) {
        std::wstring name = base::Widen(engine::FullAccessPipeName(GetCurrentProcessId()));
        squatter.reset(CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(squatter) << GetLastError();
        return realStart(sei);
    };
    engine::ElevationResult result = engine::RunElevated(r);
    EXPECT_EQ(result.outcome, engine::ElevationOutcome::Done) << result.reason;
    EXPECT_EQ(readRecord(recordPath_).values["password"], "pw123456");
    ASSERT_TRUE(squatter);
    char buf[64];
    DWORD n = 0;
    BOOL read = ReadFile(squatter.get(), buf, sizeof buf, &n, nullptr);
    EXPECT_TRUE(!read || n == 0) << "the squatter read " << std::string(buf, n);
}

// Refused before any start: a password longer than the elevated run reads (it would lock in
// a password cut short); the longest it reads goes through whole.
TEST_F(Elevation, PasswordLongerThanTheElevatedRunReadsIsRefusedBeforeTheStart) {
    engine::ElevationResult result =
        engine::RunElevated(standin(engine::FullAccessVerb::Install, std::string(engine::kFullAccessPasswordMax + 1, 'p')));
    EXPECT_EQ(result.outcome, engine::ElevationOutcome::Failed);
    EXPECT_EQ(result.code, DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(seen_.calls, 0);

    testsupport::ScopedEnv rec("TAVIK_STANDIN_RECORD", recordPath_.c_str());
    std::string longest(engine::kFullAccessPasswordMax, 'q');
    result = engine::RunElevated(standin(engine::FullAccessVerb::Install, longest));
    EXPECT_EQ(result.outcome, engine::ElevationOutcome::Done) << result.reason;
    EXPECT_EQ(readRecord(recordPath_).values["password"], longest);
}

// A pipe name that another program already serves: the first instance must be ours, so nothing
// is started. Windows refuses FILE_FLAG_FIRST_PIPE_INSTANCE then; Wine 8 does not (see README).
TEST_F(Elevation, PipeNameServedByAnotherProgramStartsNothing) {
    std::wstring name = base::Widen(engine::FullAccessPipeName(GetCurrentProcessId()));
    base::UniqueFile other(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE,
                                            PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr));
    ASSERT_TRUE(other);
    {
        base::UniqueFile probe(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                                PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr));
        if (probe)
            GTEST_SKIP() << "this system creates a first instance of a pipe that already has one";
    }
    engine::ElevationResult result = engine::RunElevated(standin(engine::FullAccessVerb::Install, "pw123456"));
    EXPECT_EQ(result.outcome, engine::ElevationOutcome::Failed);
    EXPECT_NE(result.code, 0u);
    EXPECT_EQ(seen_.calls, 0);
}

}  // namespace
