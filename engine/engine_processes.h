#pragma once
// The engine's running processes, found and ended by the launcher itself: one process snapshot,
// and for each candidate its image path (QueryFullProcessImageNameW) and command line
// (NtQueryInformationProcess) read with the documented calls. No PowerShell and no WMI: those
// cost a second or more per start on Windows, and the ID of a first start waited for them.
//
// The selection rules are those of the scripts the launcher once ran:
//   server: an image named TavikDesk.exe (any case) whose command line contains "--server" (any
//           case), wherever it was started from;
//   stop:   an image named TavikDesk.exe or rustdesk.exe (any case) whose image path contains
//           the app folder's path (any case; a plain substring, as -match of an escaped literal).
//
// A candidate that cannot be opened or read (another user's process, or the Windows service's
// server as a standard user sees it) is never taken for absent: each answer lists such processes
// apart, with the process id and the session the snapshot gives without opening them. A process
// that ended between the snapshot and the look at it is simply absent.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace engine {

// How long stopEnginesIn waits for the processes it ended to be gone.
inline constexpr std::chrono::milliseconds kEngineStopWait{5000};

// A process as the system's process list names it, without opening it.
struct ListedProcess {
    uint32_t pid = 0;
    uint32_t sessionId = 0;
    std::string name;  // the image file name, such as "TavikDesk.exe"
};

// A candidate that could not be looked at, or (in EngineStop::notEnded) not be ended.
struct InaccessibleProcess {
    uint32_t pid = 0;
    uint32_t sessionId = 0;  // from the process list
    std::string name;
    std::string imagePath;  // "" unless the image path could be read where the rest could not
    uint32_t error = 0;     // the Windows error of the call that failed (WAIT_TIMEOUT: did not end in time)
};

struct ServerSearch {
    // Every TavikDesk.exe whose command line holds "--server", in the process list's order.
    std::vector<uint32_t> servers;
    // TavikDesk.exe processes whose command line could not be read. The launcher has that name
    // too: another user's launcher is listed here as well as a service's server would be, so a
    // caller that wants to count one as a server must tell them apart (session, image path).
    std::vector<InaccessibleProcess> unreadable;
    // False when the process list itself could not be had: then nothing is known.
    bool listed = false;

    // The first server found, 0 for none: the one the launcher takes.
    uint32_t first() const { return servers.empty() ? 0 : servers.front(); }
};

struct EngineStop {
    std::vector<uint32_t> ended;  // ended and gone before stopEnginesIn returned
    // Engines of the folder that are still running: not to be opened for ending (error
    // ERROR_ACCESS_DENIED, a service's engine as a standard user), or not gone within the wait
    // (error WAIT_TIMEOUT).
    std::vector<InaccessibleProcess> notEnded;
    // Processes with an engine's name whose image path could not be read: they may run from the
    // folder, and were left alone.
    std::vector<InaccessibleProcess> unreadable;
    bool listed = false;
};

// The running processes, in the system's order.
base::Result<std::vector<ListedProcess>> listProcesses();

// The command line of a running process: ProcessCommandLineInformation (Windows 8.1 and later),
// which needs only PROCESS_QUERY_LIMITED_INFORMATION, or, where that class is unknown, the
// process's parameters block read from its PEB.
base::Result<std::string> readCommandLine(uint32_t pid);
// The PEB way alone, for tests.
base::Result<std::string> readCommandLineFromPeb(uint32_t pid);

ServerSearch findServerProcesses();

// Ends every engine process whose image path contains `folder`, as TerminateProcess does, and
// waits up to `wait` for them to be gone: a process object is signalled only after the process's
// code has left memory and its handles are closed, so the files it ran from are free then.
EngineStop stopEnginesIn(const std::string& folder, std::chrono::milliseconds wait = kEngineStopWait);

// The rules as pure functions over the names and texts read.
bool isServerImageName(std::string_view name);
bool isEngineImageName(std::string_view name);  // TavikDesk.exe or rustdesk.exe
bool commandLineHoldsServer(std::string_view commandLine);
bool imagePathInFolder(std::string_view imagePath, std::string_view folder);

}  // namespace engine
