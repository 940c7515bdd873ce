#pragma once
// Processes started and watched from outside: a job that holds everything a started program
// starts in turn (its children's children too) and ends it all when it goes, the process list
// with parents, and programs run to their end with their output captured.

#include <windows.h>

#include <chrono>
#include <functional>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/handles.h"

namespace drive {

using Env = std::vector<std::pair<std::string, std::string>>;

// This process's environment with the named variables replaced by `vars` (and, when asked,
// every TAVIK_ switch left out), as CreateProcessW takes it with CREATE_UNICODE_ENVIRONMENT.
std::wstring EnvironmentBlock(const Env& vars, bool dropTavikSwitches = false);
// The program and its arguments, quoted as CommandLineToArgvW reads them.
std::wstring CommandLine(const std::string& exe, const std::vector<std::string>& args);
// A program beside this one in the build's bin folder.
std::string BinPath(const std::string& name);

// A job object that kills what it holds when it is closed. Processes a member starts are
// members too; a member may put its own children in a job of its own (nested jobs).
class Job {
public:
    Job();
    ~Job() { endAll(); }
    Job(Job&&) = default;
    Job& operator=(Job&&) = default;
    bool valid() const { return job_.valid(); }
    HANDLE get() const { return job_.get(); }
    bool holds(DWORD pid) const;
    // Every member now running (a Toolhelp snapshot checked against the job).
    std::vector<DWORD> members() const;
    // Ends every member and waits until they are gone.
    void endAll();

private:
    base::UniqueHandle job_;
};

struct Started {
    base::UniqueHandle process;
    base::UniqueHandle thread;  // kept only while the process is suspended
    DWORD pid = 0;
    DWORD error = 0;  // the CreateProcess error when it did not start
};
// Starts exe suspended, puts it into `job` and then lets it run unless `suspended`; the job
// holds it before it can start anything. Extra CreateProcess flags in `flags`.
Started StartInJob(Job& job, const std::string& exe, const std::wstring& cmd, const std::wstring* env,
                   const std::string& cwd, DWORD flags, bool suspended = false);

struct ProcessInfo {
    DWORD pid = 0;
    DWORD parent = 0;
    std::string exeName;  // as the snapshot names it
};
std::vector<ProcessInfo> ListProcesses();
// The creation time as a FILETIME count, 0 when the process cannot be asked.
uint64_t CreationTime(DWORD pid);
// Full image path, "" when the process cannot be opened or queried.
std::string ImagePath(DWORD pid);
// The command line read from the process's own parameters block, "" when unreadable.
std::string CommandLineOf(DWORD pid);
bool IsAlive(DWORD pid);
void EndProcess(DWORD pid);
// Processes named `exeName` (any case) among `pids`.
std::vector<DWORD> Named(const std::vector<DWORD>& pids, const std::string& exeName);
size_t ThreadCount(DWORD pid);
bool EqualsNoCase(const std::string& a, const std::string& b);
bool StartsWithNoCase(const std::string& s, const std::string& prefix);

// A program run to its end in a job of its own, its output captured; at the time-out or at its
// end, whatever it started and left running goes too.
struct Ran {
    bool started = false;
    bool finished = false;  // false: ended at the time-out
    DWORD exitCode = 0;
    DWORD pid = 0;
    std::string output;
};
Ran RunAndCapture(const std::string& exe, const std::vector<std::string>& args, DWORD timeoutMs,
                  const Env& env = {});

// A helper program left running (a file holder); ended, with what it started, with the object.
class Helper {
public:
    Helper() = default;
    Helper(const std::string& exe, const std::vector<std::string>& args);
    Helper(Helper&&) = default;
    Helper& operator=(Helper&&) = default;
    bool running() const;
    // Waits for the helper's end; false if it still runs after `limit`.
    bool waitEnd(std::chrono::milliseconds limit) const;
    DWORD pid() const { return started_.pid; }

private:
    Job job_;
    Started started_;
};

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit,
               std::chrono::milliseconds step = std::chrono::milliseconds(50));

}  // namespace drive
