#pragma once
// A throw-away user profile for one test: LOCALAPPDATA, APPDATA and USERPROFILE point into a
// fresh temporary folder for the test's life. Wine ignores the Linux values, so they are set
// inside this process (children inherit them).

#include <set>
#include <string>
#include <vector>

namespace testsupport {

class TempProfile {
public:
    TempProfile();
    ~TempProfile();
    TempProfile(const TempProfile&) = delete;
    TempProfile& operator=(const TempProfile&) = delete;

    const std::string& dir() const { return dir_; }
    std::string localAppData() const { return dir_ + "\\Local"; }
    std::string appData() const { return dir_ + "\\Roaming"; }
    std::string userProfile() const { return dir_; }

private:
    std::string dir_;
    std::vector<std::pair<std::wstring, std::wstring>> saved_;
};

// A fresh empty folder under the temp folder, removed with its content on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Sets (or with nullptr, removes) an environment variable for this process.
void SetEnv(const char* name, const char* value);
// The names in a folder, without "." and "..".
std::set<std::string> ListDir(const std::string& dir);
// Removes a folder tree; best effort.
void RemoveTree(const std::string& path);
// The folder holding the running test program.
std::string TestBinDir();
// Full path of a build output next to the test programs, e.g. "fake_powershell.exe".
std::string BinPath(const std::string& name);
// The demo engine application folder of the build (TavikDesk.exe, flutter_windows.dll, data).
std::string DemoAppDir();

// Scoped environment variable: restores the old value on destruction.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::wstring name_;
    std::wstring old_;
    bool had_ = false;
};

}  // namespace testsupport
