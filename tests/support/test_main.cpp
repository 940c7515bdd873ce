// Entry of every test program. Under Wine a crash can open the debugger dialog (a hang) or even
// end with exit code 0; the filter below turns every crash into a non-zero exit instead.

#include <windows.h>

#include <gtest/gtest.h>

namespace {

LONG WINAPI crashFilter(EXCEPTION_POINTERS*) {
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(crashFilter);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
