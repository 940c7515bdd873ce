// fault_campaign: one case of the fault campaign against the real launcher (TavikDesk.exe beside
// this program) and the demo engine it embeds. testing/faults/run.sh runs every case; a case
// alone:
//
//   fault_campaign power-cuts [--times N] [--seed S]
//   fault_campaign password-cuts [--times N] [--seed S]
//   fault_campaign file <file> <shape> <start> <password> <entries> <server> <final> [--seed S]
//   fault_campaign engine <name> [seconds]
//   fault_campaign profile <name>
//   fault_campaign reset          removes the work folder (profiles kept by failed cases, the
//                                 warm profile)
//
// The expectations of the file cases are the columns of run.sh's table. Prints the case's
// progress and one verdict line; exits 0 when the case held, 1 when it failed, 2 on a bad
// command line.

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/utf.h"
#include "testing/faults/cases.h"

namespace {

// Under Wine a crash can end a program with exit code 0: a crash here says so and fails.
LONG WINAPI crashFilter(EXCEPTION_POINTERS* e) {
    fprintf(stdout, "fault_campaign: crashed (exception 0x%08lX at %p)\n",
            static_cast<unsigned long>(e->ExceptionRecord->ExceptionCode), e->ExceptionRecord->ExceptionAddress);
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

int usage() {
    fprintf(stderr,
            "usage: fault_campaign power-cuts [--times N] [--seed S]\n"
            "       fault_campaign password-cuts [--times N] [--seed S]\n"
            "       fault_campaign file <file> <shape> <start> <password> <entries> <server> <final> [--seed S]\n"
            "       fault_campaign engine <name> [seconds]\n"
            "       fault_campaign profile <name>\n");
    return 2;
}

}  // namespace

int main() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(crashFilter);
    // An exception nobody catches (std::terminate) must not pass for a quiet end either.
    std::set_terminate([] {
        fprintf(stdout, "fault_campaign: ended by an uncaught exception\n");
        fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 3);
    });
    int argc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; wargv && i < argc; ++i)
        args.push_back(base::Narrow(wargv[i]));
    LocalFree(wargv);

    faults::Campaign c;
    c.seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000007ull;
    int times = 100;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--seed" && i + 1 < args.size())
            c.seed = std::stoull(args[++i]);
        else if (args[i] == "--times" && i + 1 < args.size())
            times = std::stoi(args[++i]);
        else
            rest.push_back(args[i]);
    }
    if (rest.empty())
        return usage();
    if (rest[0] == "reset" && rest.size() == 1) {
        faults::RemoveTree(faults::WorkDir());
        return 0;
    }

    auto archive = faults::LoadEngineArchive(faults::LauncherExe());
    if (!archive.ok()) {
        fprintf(stderr, "fault_campaign: %s\n", archive.error.message().c_str());
        return 2;
    }
    c.archive = std::move(archive.value);

    const std::string& what = rest[0];
    if (what == "power-cuts" && rest.size() == 1)
        return faults::RunPowerCuts(c, times);
    if (what == "password-cuts" && rest.size() == 1)
        return faults::RunPasswordChangeCuts(c, times);
    if (what == "file" && rest.size() == 8)
        return faults::RunBadFile(c, {rest[1], rest[2], rest[3], rest[4], rest[5], rest[6], rest[7]});
    if (what == "engine" && rest.size() >= 2)
        return faults::RunEngineCase(c, rest[1], std::vector<std::string>(rest.begin() + 2, rest.end()));
    if (what == "profile" && rest.size() == 2)
        return faults::RunProfileCase(c, rest[1]);
    return usage();
}
