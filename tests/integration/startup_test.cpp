// The entry logic with two real processes: launcher_double.exe runs RunLauncher with a Run
// double and is copied under the launcher's name, TavikDesk.exe.

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/launcher_window.h"
#include "base/utf.h"
#include "platform/files.h"
#include "engine/paths.h"
#include "engine/process.h"
#include "drive/processes.h"
#include "support/launcher_process.h"
#include "support/profile.h"
#include "support/unix_host.h"

namespace {

// The signed-in user's shell is up, as it is on Windows whenever someone starts the launcher. Under
// Wine the desktop's process, which serves the shell windows, starts only with the first window a
// program of the prefix asks for: a fresh prefix has none yet. Asked as the launcher asks.
bool ShellIsUp() {
    constexpr GUID kClsidShellWindows = {0x9ba05972, 0xf6a8, 0x11cf, {0xa4, 0x42, 0x00, 0xa0, 0xc9, 0x0a, 0x8f, 0x39}};
    constexpr GUID kIidShellWindows = {0x85cb6900, 0x4d95, 0x11cf, {0x96, 0x0c, 0x00, 0x80, 0xc7, 0xf4, 0xee, 0x85}};
    (void)GetDesktopWindow();
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const bool up = testsupport::WaitFor(
        [&] {
            IUnknown* windows = nullptr;
            HRESULT hr = CoCreateInstance(kClsidShellWindows, nullptr, CLSCTX_LOCAL_SERVER, kIidShellWindows,
                                          reinterpret_cast<void**>(&windows));
            if (SUCCEEDED(hr))
                windows->Release();
            return SUCCEEDED(hr);
        },
        std::chrono::seconds(20));
    if (SUCCEEDED(init))
        CoUninitialize();
    return up;
}

struct Proc {
    base::UniqueHandle handle;
    DWORD pid = 0;

    Proc() = default;
    Proc(Proc&&) = default;
    ~Proc() {
        if (handle && WaitForSingleObject(handle.get(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(handle.get(), 9);
            WaitForSingleObject(handle.get(), 5000);
        }
    }
    // Exit code, or -1 when it did not end within the time.
    long exitCode(DWORD waitMs = 20000) const {
        if (WaitForSingleObject(handle.get(), waitMs) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(handle.get(), &code);
        return static_cast<long>(code);
    }
};

// Starts the program with our environment, in `cwd` (empty: ours).
Proc start(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd = "") {
    std::vector<std::wstring> wargs;
    for (const auto& a : args)
        wargs.push_back(base::Widen(a));
    std::wstring wexe = base::Widen(exe);
    std::wstring cmd = engine::BuildCommandLine(wexe, wargs);
    std::wstring wcwd = base::Widen(cwd);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    Proc p;
    if (CreateProcessW(wexe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       cwd.empty() ? nullptr : wcwd.c_str(), &si, &pi)) {
        CloseHandle(pi.hThread);
        p.handle.reset(pi.hProcess);
        p.pid = pi.dwProcessId;
    }
    return p;
}

HWND waitForWindow(DWORD pid, const wchar_t* cls = base::kLauncherWindowClass) {
    HWND found = nullptr;
    // Bounds a failure only: a loaded machine can take seconds to bring a window up.
    testsupport::WaitFor([&] { return (found = testsupport::TopLevelWindowOf(pid, cls)) != nullptr; },
                         std::chrono::seconds(30));
    return found;
}

// Once this returns, what a second start sent the window (a restore, an asynchronous show, the
// activation) has been handled: a message sent after them to the window's thread comes back
// only after they were, sent messages being taken in order.
void settle(HWND hwnd) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
}

class StartupTest : public testing::Test {
protected:
    void SetUp() override {
        launcherDir_ = dir_.path() + "\\Downloads";
        ASSERT_FALSE(platform::MkdirAll(launcherDir_));
        ASSERT_FALSE(platform::MkdirAll(dir_.path() + "\\second"));
        ASSERT_FALSE(platform::MkdirAll(dir_.path() + "\\Local\\TavikDesk\\app"));
        copy(launcherDir_ + "\\TavikDesk.exe");
        copy(dir_.path() + "\\second\\TavikDesk.exe");
        copy(dir_.path() + "\\Local\\TavikDesk\\app\\TavikDesk.exe");
    }
    void copy(const std::string& to) {
        ASSERT_TRUE(CopyFileW(base::Widen(testsupport::BinPath("launcher_double.exe")).c_str(), base::Widen(to).c_str(),
                              FALSE));
    }
    std::string first() const { return launcherDir_ + "\\TavikDesk.exe"; }
    std::string second() const { return dir_.path() + "\\second\\TavikDesk.exe"; }
    std::string engineCopy() const { return dir_.path() + "\\Local\\TavikDesk\\app\\TavikDesk.exe"; }

    testsupport::TempDir dir_;
    std::string launcherDir_;
};

TEST_F(StartupTest, SecondStartEndsAndBringsTheFirstWindowForward) {
    for (const char* state : {"hidden", "minimized", "shown"}) {
        Proc a = start(first(), {"window", state});
        HWND hwnd = waitForWindow(a.pid);
        ASSERT_TRUE(hwnd) << state;
        Proc b = start(second(), {"window", "shown"});
        ASSERT_TRUE(b.handle) << state;
        // A second start that did not stop would open its own window and keep running.
        EXPECT_EQ(b.exitCode(), 0) << state;
        settle(hwnd);
        // The activation may reach the window manager a moment after the window's thread.
        testsupport::WaitFor([&] { return GetForegroundWindow() == hwnd; }, std::chrono::seconds(5));
        EXPECT_TRUE(IsWindowVisible(hwnd)) << state;
        EXPECT_FALSE(IsIconic(hwnd)) << state;
        EXPECT_EQ(GetForegroundWindow(), hwnd) << state;
        EXPECT_EQ(WaitForSingleObject(a.handle.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << state;
    }
}

TEST_F(StartupTest, TooltipWindowsAndTheEngineCopyAreNeverTaken) {
    // The engine's TavikDesk.exe (in an app folder) has a hidden window; the first launcher has a
    // hidden main window and a hidden "tooltips" window made after it.
    Proc engineProc = start(engineCopy(), {"plain-window", "hidden"});
    HWND engineWnd = waitForWindow(engineProc.pid);
    ASSERT_TRUE(engineWnd);
    Proc a = start(first(), {"window", "hidden", "tips"});
    HWND main = waitForWindow(a.pid);
    HWND tips = waitForWindow(a.pid, L"TavikDeskDouble_tooltips_class");
    ASSERT_TRUE(main);
    ASSERT_TRUE(tips);
    Proc b = start(second(), {"ok"});
    EXPECT_EQ(b.exitCode(), 0);
    settle(main);
    settle(engineWnd);
    EXPECT_TRUE(IsWindowVisible(main));
    EXPECT_FALSE(IsWindowVisible(tips));
    EXPECT_FALSE(IsWindowVisible(engineWnd));
}

// A GUI thread has other unowned top-level windows besides its own (text services make hidden
// ones) in no fixed order: made before the main window or after it, such a window is never the
// one a second start restores.
TEST_F(StartupTest, OnlyTheMainWindowIsShownWhateverOtherWindowsTheFirstHas) {
    for (const char* extra : {"helper-before", "helper-after"}) {
        Proc a = start(first(), {"window", "hidden", extra});
        HWND main = waitForWindow(a.pid);
        HWND helper = waitForWindow(a.pid, L"TavikDeskDoubleHelper");
        ASSERT_TRUE(main) << extra;
        ASSERT_TRUE(helper) << extra;
        ASSERT_FALSE(IsWindowVisible(main)) << extra;
        Proc b = start(second(), {"ok"});
        EXPECT_EQ(b.exitCode(), 0) << extra;
        settle(main);
        EXPECT_TRUE(IsWindowVisible(main)) << extra;
        EXPECT_FALSE(IsWindowVisible(helper)) << extra;
    }
}

TEST_F(StartupTest, EngineCopyAloneIsNotTakenForTheLauncher) {
    Proc engineProc = start(engineCopy(), {"plain-window", "hidden"});
    HWND engineWnd = waitForWindow(engineProc.pid);
    ASSERT_TRUE(engineWnd);
    // The launcher, without a window yet, holding the mutex.
    const std::wstring heldName = L"TavikDoubleHolds-" + std::to_wstring(GetCurrentProcessId());
    base::UniqueHandle held(CreateEventW(nullptr, TRUE, FALSE, heldName.c_str()));
    ASSERT_TRUE(held);
    Proc holder = start(first(), {"hold", base::Narrow(heldName)});
    ASSERT_EQ(WaitForSingleObject(held.get(), 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    Proc b = start(second(), {"ok"});
    EXPECT_EQ(b.exitCode(), 0);
    settle(engineWnd);
    EXPECT_FALSE(IsWindowVisible(engineWnd));
}

TEST_F(StartupTest, LauncherCanStartAgainAfterTheFirstEnds) {
    Proc a = start(first(), {"window", "hidden"});
    ASSERT_TRUE(waitForWindow(a.pid));
    PostMessageW(waitForWindow(a.pid), WM_CLOSE, 0, 0);
    EXPECT_EQ(a.exitCode(), 0);
    Proc b = start(second(), {"window", "hidden"});
    // Not a second instance: it runs its own window.
    EXPECT_TRUE(waitForWindow(b.pid));
}

TEST_F(StartupTest, FailingRunLeavesTheErrorTextAndExitCodeOne) {
    const std::string text = "فایل رمز ساخته نشد: Access is denied.\nline 2";
    testsupport::ScopedEnv local("LOCALAPPDATA", (dir_.path() + "\\Local").c_str());
    Proc a = start(first(), {"fail", text});
    EXPECT_EQ(a.exitCode(), 1);
    auto record = platform::ReadWholeFile(dir_.path() + "\\Local\\TavikDesk\\last-error.txt");
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record.value, text);

    Proc ok = start(second(), {"ok"});
    EXPECT_EQ(ok.exitCode(), 0);
    // Each failure overwrites the record.
    Proc again = start(first(), {"fail", "x"});
    EXPECT_EQ(again.exitCode(), 1);
    record = platform::ReadWholeFile(dir_.path() + "\\Local\\TavikDesk\\last-error.txt");
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record.value, "x");
}

TEST_F(StartupTest, WithoutLocalAppDataTheRecordGoesToARelativeFolder) {
    testsupport::ScopedEnv profile("USERPROFILE", (dir_.path() + "\\profile").c_str());
    for (const char* local : {static_cast<const char*>(nullptr), ""}) {
        testsupport::TempDir cwd;
        testsupport::ScopedEnv env("LOCALAPPDATA", local);
        Proc a = start(first(), {"fail", "no profile"}, cwd.path());
        EXPECT_EQ(a.exitCode(), 1);
        auto record = platform::ReadWholeFile(cwd.path() + "\\TavikDesk\\last-error.txt");
        ASSERT_TRUE(record.ok()) << (local ? "empty" : "unset");
        EXPECT_EQ(record.value, "no profile");
        EXPECT_FALSE(platform::PathExists(dir_.path() + "\\profile"));
    }
}

// A DLL beside the launcher (a Downloads folder) is not loaded by name once the entry ran.
// The real launcher's own system DLLs are checked by the planted-DLL behaviour test.
TEST_F(StartupTest, DllSearchIsLimitedToTheSystemFolder) {
    ASSERT_TRUE(CopyFileW(base::Widen(testsupport::BinPath("planted_probe.dll")).c_str(),
                          base::Widen(launcherDir_ + "\\tavik_probe.dll").c_str(), FALSE));
    // Without the restriction the planted DLL is found: the check below can fail.
    Proc control = start(first(), {"load-dll-first", "tavik_probe.dll"});
    EXPECT_EQ(control.exitCode(), 10);

    testsupport::ScopedEnv local("LOCALAPPDATA", (dir_.path() + "\\Local").c_str());
    Proc a = start(first(), {"load-dll", "tavik_probe.dll"});
    EXPECT_EQ(a.exitCode(), 1);
    auto record = platform::ReadWholeFile(dir_.path() + "\\Local\\TavikDesk\\last-error.txt");
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record.value, "not loaded");
}

// A start with an elevated token and no verb never runs the window: it is handed back to the
// user's shell (and ends with 0), or, where that fails, says why and ends with 1. It does so
// before the single-instance rule: with a launcher running, the elevated start neither hands over
// to it nor holds the mutex the user's own start needs.
TEST_F(StartupTest, AnElevatedStartWithoutAVerbNeverRunsTheWindow) {
    Proc running = start(first(), {"window", "hidden"});
    ASSERT_TRUE(waitForWindow(running.pid));
    struct Case {
        const char* how;
        long exitCode;
        const char* record;  // what the start wrote: its hand-back, or what it said
    } cases[] = {
        {"hand-back", 0, "handed back"},
        {"refused", 1, "told: no shell"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string record = dir_.path() + "\\record-" + c.how + ".txt";
        testsupport::ScopedEnv local("LOCALAPPDATA", (dir_.path() + "\\Local").c_str());
        Proc elevated = start(second(), {"as-elevated", c.how, record});
        EXPECT_EQ(elevated.exitCode(), c.exitCode);
        auto text = platform::ReadWholeFile(record);
        ASSERT_TRUE(text.ok());
        EXPECT_EQ(text.value, c.record);
        // Nothing written into the user's folders, not even the failure record.
        EXPECT_FALSE(platform::PathExists(dir_.path() + "\\Local\\TavikDesk\\last-error.txt"));
    }
    // The running launcher still holds the one mutex: a normal start hands over to it.
    Proc normal = start(second(), {"ok"});
    EXPECT_EQ(normal.exitCode(), 0);
    EXPECT_EQ(WaitForSingleObject(running.handle.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

// The real hand-back: through the desktop's shell the launcher starts again, without arguments,
// as the shell starts a program (Wine's shell takes it as Windows' does).
TEST_F(StartupTest, AnElevatedStartIsHandedBackThroughTheShell) {
    const std::string record = dir_.path() + "\\record.txt";
    const std::string started = platform::DirName(second()) + "\\started.txt";
    // Not asserted: under Wine 10 this request from the test failed for 20 s in one run, while in
    // another the launcher's own succeeded without it; the hand-back below says what it met.
    if (!ShellIsUp())
        std::printf("the test could not reach the shell windows itself\n");
    Proc elevated = start(second(), {"as-elevated", "shell", record});
    EXPECT_EQ(elevated.exitCode(), 0) << platform::ReadWholeFile(record).value;
    EXPECT_FALSE(platform::PathExists(record)) << "neither told why nor ran the window";
    EXPECT_TRUE(testsupport::WaitFor([&] { return platform::PathExists(started); }, std::chrono::seconds(20)));
    // The start the shell made: this program, with no arguments, not a child of the elevated one.
    bool seen = false;
    for (const auto& p : drive::ListProcesses()) {
        if (base::AsciiLower(drive::ImagePath(p.pid)) != base::AsciiLower(second()))
            continue;
        seen = true;
        EXPECT_NE(p.parent, elevated.pid);
        std::string command = drive::CommandLineOf(p.pid);
        EXPECT_EQ(command.find("as-elevated"), std::string::npos) << command;
        drive::EndProcess(p.pid);
    }
    EXPECT_TRUE(seen);
}

// Wine 8's own token reads as elevated (Wine 10's as the limited half of a split token): taken for
// an elevated start, every start of the launcher under Wine 8 would end at once. The real check
// tells it apart (as the owner check does).
TEST_F(StartupTest, WinesTokenIsNoElevatedStart) {
    if (!testsupport::UnderWine())
        GTEST_SKIP() << "Wine's token";
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD got = 0;
    BOOL ok = GetTokenInformation(token, TokenElevationType, &type, sizeof type, &got);
    CloseHandle(token);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(type == TokenElevationTypeFull || type == TokenElevationTypeLimited)
        << "token elevation type " << type << ": neither Wine 8's full token nor Wine 10's limited one";
    Proc a = start(first(), {"window", "hidden"});
    EXPECT_TRUE(waitForWindow(a.pid)) << "the normal start ran its window";
}

}  // namespace
