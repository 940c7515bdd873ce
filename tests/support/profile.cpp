/*
 * Gives tests folders and environment values of their own and puts the old state back when the
 * objects go. The environment belongs to the whole process, so objects that change the same
 * variable must end in the reverse order of their making, as nested scopes do.
 */
#include "support/profile.h"

#include <windows.h>

#include <atomic>

#include "base/utf.h"
#include "drive/files.h"
#include "platform/files.h"
#include "engine/paths.h"

namespace testsupport {
namespace {

std::wstring getEnvW(const wchar_t* name, bool* had) {
    wchar_t buf[32768];
    // An empty value and a missing variable both return 0, and only the missing one sets an error,
    // so a stale error code has to be cleared first.
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    *had = !(n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND);
    return std::wstring(buf, n);
}

std::string makeUniqueDir(const char* prefix) {
    static std::atomic<unsigned> counter{0};
    wchar_t tmp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH, tmp);
    std::string base = platform::CleanPath(base::Narrow(tmp));
    for (;;) {
        // Process 4321 at tick 1234567 gets "prof4321-34567-1" for its first folder. Creating the
        // folder is also the test for a free name: if it exists, the next pass takes a higher
        // counter.
        std::string dir = base + "\\" + prefix + std::to_string(GetCurrentProcessId()) + "-" +
                          std::to_string(GetTickCount64() % 100000) + "-" + std::to_string(++counter);
        if (CreateDirectoryW(base::Widen(dir).c_str(), nullptr))
            return dir;
    }
}

}  // namespace

void SetEnv(const char* name, const char* value) {
    // Null removes the variable, while "" sets it to an empty value. The C runtime keeps its own
    // copy of the environment, so getenv does not see this change.
    SetEnvironmentVariableW(base::Widen(name).c_str(), value ? base::Widen(value).c_str() : nullptr);
}

std::set<std::string> ListDir(const std::string& dir) {
    auto names = drive::ListDir(dir);
    return {names.begin(), names.end()};
}

void RemoveTree(const std::string& path) { drive::RemoveTree(path); }

TempProfile::TempProfile() : dir_(makeUniqueDir("prof")) {
    const wchar_t* names[] = {L"LOCALAPPDATA", L"APPDATA", L"USERPROFILE"};
    for (const wchar_t* n : names) {
        bool had = false;
        std::wstring v = getEnvW(n, &had);
        // The one-character text \x01 marks a variable that was not set, so that the destructor
        // removes it instead of leaving it empty.
        saved_.emplace_back(n, had ? v : std::wstring(L"\x01"));
    }
    // Only these two need creating: userProfile() is dir_ itself, which already exists.
    CreateDirectoryW(base::Widen(localAppData()).c_str(), nullptr);
    CreateDirectoryW(base::Widen(appData()).c_str(), nullptr);
    SetEnv("LOCALAPPDATA", localAppData().c_str());
    SetEnv("APPDATA", appData().c_str());
    SetEnv("USERPROFILE", userProfile().c_str());
}

TempProfile::~TempProfile() {
    for (auto& [name, value] : saved_)
        SetEnvironmentVariableW(name.c_str(), value == L"\x01" ? nullptr : value.c_str());
    RemoveTree(dir_);
}

TempDir::TempDir() : path_(makeUniqueDir("dir")) {}
TempDir::~TempDir() { RemoveTree(path_); }

std::string TestBinDir() { return platform::DirName(platform::ExePath()); }
std::string BinPath(const std::string& name) { return platform::JoinPath({TestBinDir(), name}); }
std::string DemoAppDir() { return platform::JoinPath({TestBinDir(), TAVIK_DEMO_APP_DIR}); }

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(base::Widen(name)) {
    // The old value has to be read before SetEnv replaces it; had_ keeps "not set" apart from "set
    // but empty".
    old_ = getEnvW(name_.c_str(), &had_);
    SetEnv(name, value);
}

ScopedEnv::~ScopedEnv() { SetEnvironmentVariableW(name_.c_str(), had_ ? old_.c_str() : nullptr); }

}  // namespace testsupport
