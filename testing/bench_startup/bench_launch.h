#pragma once
// What the start-up benchmarks share, on the driving library: a profile of their own passed to
// the launcher through its environment block, a started process (in the benchmark's job), and
// ending it with the engine server it left behind.

#include <windows.h>

#include <string>

#include "base/handles.h"

namespace bench {

// A profile folder (created with Local and Roaming) and the environment naming it.
class Profile {
public:
    explicit Profile(const std::wstring& dir);
    const std::wstring& dir() const { return dir_; }
    std::wstring root() const { return dir_ + L"\\Local\\TavikDesk"; }
    // This process's environment with LOCALAPPDATA, APPDATA and USERPROFILE pointing here.
    const std::wstring& env() const { return env_; }
    // env() with one variable more.
    std::wstring envWith(const std::wstring& name, const std::wstring& value) const;

private:
    std::wstring dir_;
    std::wstring env_;
};

struct Started {
    base::UniqueHandle process;
    DWORD pid = 0;
};

// Starts exe in cwd with the environment block; no process on failure.
Started start(const std::wstring& exe, const std::wstring& cwd, const std::wstring& env);
// The launcher's visible support window, or for any other program its first visible unowned
// top-level window wider than 100 pixels (not a tray or helper window); null when none.
HWND visibleMainWindow(DWORD pid);
void end(Started& s);
// Ends the process named in root\server.pid.
void endServer(const std::wstring& root);

}  // namespace bench
