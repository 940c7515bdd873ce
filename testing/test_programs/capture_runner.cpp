// capture_runner <program> [args...]: runs the program through engine::runCapture from
// wherever this file was copied to, and prints its output, then a line "error: <text>" when
// the run failed. Shows which program a name resolves to when the launcher lives elsewhere.

#include <windows.h>

#include <string>

#include "base/utf.h"
#include "engine/process.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2)
        return 2;
    engine::Args args;
    for (int i = 2; i < argc; ++i)
        args.push_back(base::Narrow(argv[i]));
    engine::RunOutput r = engine::runCapture(base::Narrow(argv[1]), args);
    std::string report = r.output;
    if (r.error)
        report += "\nerror: " + r.error.message() + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
    return 0;
}
