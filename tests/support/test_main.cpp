// Entry of every test program. Under Wine a crash can open the debugger dialog (a hang) or even
// end with exit code 0; the filter below turns every crash into a non-zero exit instead.
// The launcher runs no PowerShell: every program checks that nothing it started did.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/utf.h"
#include "support/fake_ps_log.h"

namespace {

LONG WINAPI crashFilter(EXCEPTION_POINTERS*) {
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The stand-in PowerShell in the test prefix records every run into TAVIK_FAKE_PS_LOG, which
// every process this program starts inherits (a test that runs PowerShell on purpose points it
// elsewhere for the while). The record must stay empty.
class NoPowerShellRuns : public testing::Environment {
public:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, temp);
        log_ = base::Narrow(temp) + "tavik-ps-" + std::to_string(GetCurrentProcessId()) + ".log";
        DeleteFileW(base::Widen(log_).c_str());
        SetEnvironmentVariableW(L"TAVIK_FAKE_PS_LOG", base::Widen(log_).c_str());
    }
    void TearDown() override {
        const auto runs = testsupport::ReadFakePsLog(log_);
        std::string seen;
        for (const auto& run : runs)
            seen += "\n  " + run.cmdline;
        EXPECT_TRUE(runs.empty()) << runs.size() << " PowerShell runs by what the tests started:" << seen;
        DeleteFileW(base::Widen(log_).c_str());
    }

private:
    std::string log_;
};

}  // namespace

int main(int argc, char** argv) {
    // A test whose full-access run went wrong and started the test program itself elevated (the
    // launcher's own executable, in the product): it must end at once, not run every test again.
    if (argc > 1 && std::strcmp(argv[1], "--full-access") == 0)
        return ERROR_NOT_SUPPORTED;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(crashFilter);
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new NoPowerShellRuns);
    return RUN_ALL_TESTS();
}
