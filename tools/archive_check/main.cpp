// archive_check <archive.zip>: says whether the archive can serve as the launcher's engine
// archive; exit code 0 when it can, 1 when it cannot (the reasons on stdout), 2 when the file
// cannot be read. The build runs it under Wine on the archive it embeds.

#include <windows.h>

#include <string>

#include "base/utf.h"
#include "platform/files.h"
#include "tools/archive_check/archive_check.h"

namespace {

void print(const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Under Wine a crash could open the debugger dialog and hang the build.
LONG WINAPI crashFilter(EXCEPTION_POINTERS*) {
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(crashFilter);
    if (argc != 2) {
        print("usage: archive_check <archive.zip>\n");
        return 2;
    }
    const std::string path = base::Narrow(argv[1]);
    auto bytes = platform::ReadWholeFile(path);
    if (!bytes.ok()) {
        print(path + ": cannot be read: " + bytes.error.message() + "\n");
        return 2;
    }
    const std::string& data = bytes.value;
    auto problems = archivecheck::Problems({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
    print(archivecheck::Report(path, problems));
    return problems.empty() ? 0 : 1;
}
