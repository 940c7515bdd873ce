// Entry of every test program. Under Wine a crash can open the debugger dialog (a hang) or even
// end with exit code 0; the filter below turns every crash into a non-zero exit instead.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

LONG WINAPI crashFilter(EXCEPTION_POINTERS*) {
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
    // A test whose full-access run went wrong and started the test program itself elevated (the
    // launcher's own executable, in the product): it must end at once, not run every test again.
    if (argc > 1 && std::strcmp(argv[1], "--full-access") == 0)
        return ERROR_NOT_SUPPORTED;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(crashFilter);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
