#pragma once
// What the tests of the elevated full-access run share: the run started as the launcher starts it
// (this test program its parent, serving the password pipe itself), and a clean state of the
// prefix's one "TavikDesk" service, Program Files copy, service configuration and Desktop folders
// before and after each test.

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/password_pipe.h"

namespace testsupport {

struct ElevatedRun {
    bool started = false;
    bool finished = false;
    DWORD exitCode = 0;
    DWORD pid = 0;
    std::string output;  // what the run wrote to its standard error
};

// Starts `exe` (build/bin/TavikDesk.exe when empty) with "--full-access <verb>" and this
// process's environment, waits for its end (bounded) and collects its output. `whileRunning` is
// called every 20 ms while it runs, with its process id.
ElevatedRun RunElevated(const std::string& verb, const std::string& exe = "",
                        const std::function<void(DWORD)>& whileRunning = {},
                        std::chrono::milliseconds limit = std::chrono::seconds(150));
// The same with the password served on the pipe the run looks for (ours, since we are its parent).
ElevatedRun RunElevatedWithPassword(const std::string& verb, const std::string& password, const std::string& exe = "",
                                    const std::function<void(DWORD)>& whileRunning = {});

// The Desktop and public Desktop folders pointed (in the registry, where the shell reads them) at
// folders of their own while the object lives.
class RedirectedDesktops {
public:
    RedirectedDesktops();
    ~RedirectedDesktops();
    RedirectedDesktops(const RedirectedDesktops&) = delete;
    RedirectedDesktops& operator=(const RedirectedDesktops&) = delete;
    const std::string& user() const { return user_; }
    const std::string& common() const { return common_; }

private:
    std::string user_, common_;
    std::optional<std::wstring> savedUser_, savedCommon_;
};

// The service, the Program Files copy and the service's configuration gone (processes running
// from the copy ended first). Junctions and links there are removed, never followed.
void ClearFullAccessState();

// Every file below `dir` (relative paths, "\" separators), folders as "name\".
std::vector<std::string> TreeOf(const std::string& dir);

}  // namespace testsupport
