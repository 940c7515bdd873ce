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

// Restricts the DLL search; then, for a command line of exactly "--full-access" and a verb, runs
// the elevated full-access task and returns its exit code. Any other command line is ignored:
// ends quietly (0) when another launcher runs, else calls `run`; an error from it is recorded
// and gives exit code 1.
int RunLauncher(const std::function<base::Error()>& run);

}  // namespace launcher
