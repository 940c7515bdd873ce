#pragma once
// The launcher's entry logic, apart from main() so tests can drive it with a stand-in window.

#include <functional>

#include "base/result.h"

namespace launcher {

// Restricts this process's DLL search to the system folder. First thing at the entry: the
// launcher usually runs from a Downloads folder where anyone can drop a DLL.
void RestrictDllSearch();

// Writes the error's text to last-error.txt in "TavikDesk" under LOCALAPPDATA taken as it is
// (unset or empty: a relative "TavikDesk" folder). Best effort.
void WriteFailureRecord(const base::Error& error);

// Whether this process runs with the elevated half of a split (UAC) token: started through "Run
// as administrator", or elevated by anything else. Never under Wine, whose every process holds a
// full token (TokenElevationTypeFull) and which has no UAC: there is no elevated start to tell.
// Asks ntdll only, which every process has loaded: nothing more before the window.
bool StartedWithElevatedToken();

// Starts this launcher again, without arguments, through the signed-in user's shell (the
// desktop's IShellDispatch2::ShellExecute), as that user and unelevated.
base::Error HandStartBackToShell();

// What the entry does with a start that holds an elevated token and no full-access verb; empty
// members are the real ones above (and, for refuse, a message box saying why). The tests' seam.
struct ElevatedStart {
    std::function<bool()> isElevated;
    std::function<base::Error()> handBack;
    std::function<void(const base::Error&)> refuse;
};

// Restricts the DLL search; then, for a command line of exactly "--full-access" and a verb, runs
// the elevated full-access task and returns its exit code. Any other command line is ignored. A
// start with an elevated token never runs the window (it would write into the user's folders and
// start the engine from there with that token): it is handed back to the user's shell (exit code
// 0) or, when that fails, says why and ends with exit code 1. Otherwise it ends quietly (0) when
// another launcher runs, else calls `run`; an error from it is recorded and gives exit code 1.
int RunLauncher(const std::function<base::Error()>& run, const ElevatedStart& elevated = {});

}  // namespace launcher
