// Closing to the tray, the second start, the tray's exit, copying and the keyboard, and what
// Windows does around the window (a busy button under the focus, an engine slow to answer, the
// notification area, the end of a session), on the real launcher under Wine with the demo engine
// and a profile of its own.

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "drive/window.h"
#include "platform/files.h"
#include "engine/full_access/full_access.h"
#include "engine/paths.h"
#include "support/full_access_env.h"
#include "support/launcher_process.h"
#include "support/profile.h"
#include "testing/behaviour_helpers/scm_service.h"
#include "ui/texts.h"
#include "ui/tray.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LauncherProcess;
using testsupport::TempDir;
using testsupport::WaitFor;

// The tray menu's entries are numbered in the order they are added: show, then exit.
constexpr WPARAM kTrayExitCommand = ui::kTrayFirstMenuId + 1;

bool alive(DWORD pid) {
    base::UniqueHandle p(OpenProcess(SYNCHRONIZE, FALSE, pid));
    return p && WaitForSingleObject(p.get(), 0) == WAIT_TIMEOUT;
}

void endProcess(DWORD pid) {
    base::UniqueHandle p(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (p) {
        TerminateProcess(p.get(), 9);
        WaitForSingleObject(p.get(), 5000);
    }
}

// The server's PID once server.pid names a live process other than `other`; 0 after limit.
DWORD liveServer(const LauncherProcess& app, std::chrono::milliseconds limit, DWORD other = 0) {
    DWORD pid = 0;
    WaitFor(
        [&] {
            pid = app.serverPid();
            return pid != 0 && pid != other && alive(pid);
        },
        limit);
    return pid != other && alive(pid) ? pid : 0;
}

std::string text(HWND h) {
    wchar_t buf[512] = {};
    SendMessageTimeoutW(h, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf), SMTO_NORMAL, 10000, nullptr);
    return base::Narrow(buf);
}

std::string digitsOf(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c >= '0' && c <= '9')
            out += c;
    return out;
}

// The ID card is the fourth child of the window, the password card the fifth; each holds its
// text and its copy button (the card draws its caption).
HWND cardChild(HWND mw, int card, int index) {
    HWND c = GetWindow(mw, GW_CHILD);
    for (int i = 0; c && i < card; ++i)
        c = GetWindow(c, GW_HWNDNEXT);
    if (!c)
        return nullptr;
    HWND child = GetWindow(c, GW_CHILD);
    for (int i = 0; child && i < index; ++i)
        child = GetWindow(child, GW_HWNDNEXT);
    return child;
}

HWND idCardChild(HWND mw, int index) { return cardChild(mw, 3, index); }

std::wstring clipboardText() {
    std::wstring out;
    if (!OpenClipboard(nullptr))
        return out;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
            out = p;
            GlobalUnlock(h);
        }
    }
    CloseClipboard();
    return out;
}

bool putOnClipboard(UINT format, const std::string& bytes) {
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes.size() + 2);
    if (!g)
        return false;
    char* p = static_cast<char*>(GlobalLock(g));
    memcpy(p, bytes.data(), bytes.size());
    p[bytes.size()] = p[bytes.size() + 1] = 0;
    GlobalUnlock(g);
    if (!SetClipboardData(format, g)) {
        GlobalFree(g);
        return false;
    }
    return true;
}

// Each behaviour on a launcher of its own, started into a clean profile with its window found.
class Behaviour : public testing::Test {
protected:
    void launch(std::vector<std::pair<std::string, std::string>> env = {}) {
        app.emplace(profile, std::move(env));
        ASSERT_TRUE(app->started());
        mw = app->findWindow();
        ASSERT_NE(mw, nullptr);
    }

    TempDir profile;
    std::optional<LauncherProcess> app;
    HWND mw = nullptr;
};

// Closing hides the window without ending anything; the rounds go on behind it: a server that
// dies while the window is hidden is started again.
TEST_F(Behaviour, CloseHidesAndTheRoundsGoOn) {
    ASSERT_NO_FATAL_FAILURE(launch());
    SendMessageTimeoutW(mw, WM_CLOSE, 0, 0, SMTO_NORMAL, 10000, nullptr);
    EXPECT_TRUE(IsWindow(mw));
    EXPECT_FALSE(IsWindowVisible(mw));
    EXPECT_EQ(app->waitExit(1s), static_cast<DWORD>(STILL_ACTIVE));

    DWORD first = liveServer(*app, 60s);
    ASSERT_NE(first, 0u) << "no engine server";
    endProcess(first);
    DWORD second = liveServer(*app, 30s, first);
    EXPECT_NE(second, 0u) << "the server was not started again while hidden";
    EXPECT_FALSE(IsWindowVisible(mw));
    EXPECT_EQ(app->waitExit(0ms), static_cast<DWORD>(STILL_ACTIVE));
}

// A second start brings the hidden window back and ends at once with 0.
TEST_F(Behaviour, SecondStartShowsTheHiddenWindow) {
    ASSERT_NO_FATAL_FAILURE(launch());
    SendMessageTimeoutW(mw, WM_CLOSE, 0, 0, SMTO_NORMAL, 10000, nullptr);
    ASSERT_FALSE(IsWindowVisible(mw));

    LauncherProcess again(profile);
    ASSERT_TRUE(again.started());
    EXPECT_EQ(again.waitExit(60s), 0u);
    EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(mw) != FALSE; }, 10s));
    EXPECT_EQ(app->waitExit(0ms), static_cast<DWORD>(STILL_ACTIVE));
}

// The tray's exit ends the launcher with 0 and leaves the engine server running.
TEST_F(Behaviour, TrayExitLeavesTheServerRunning) {
    ASSERT_NO_FATAL_FAILURE(launch());
    DWORD server = liveServer(*app, 60s);
    ASSERT_NE(server, 0u) << "no engine server";

    // The tray menu's command, as the menu sends it to the main window.
    PostMessageW(mw, WM_COMMAND, kTrayExitCommand, 0);
    EXPECT_EQ(app->waitExit(30s), 0u);
    EXPECT_TRUE(alive(server));
}

// The ID's copy button leaves the bare digits as the clipboard's only text, and no richer
// format that was there before.
TEST_F(Behaviour, CopyButtonLeavesOnlyTheDigits) {
    const std::string id = testsupport::DemoEngineID();
    ASSERT_EQ(id.size(), 9u) << id;
    ASSERT_NO_FATAL_FAILURE(launch());
    HWND idLabel = idCardChild(mw, 0), copy = idCardChild(mw, 1);
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(WaitFor([&] { return digitsOf(text(idLabel)) == id; }, 60s)) << text(idLabel);

    const UINT html = RegisterClipboardFormatW(L"HTML Format");
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    bool put = putOnClipboard(html, "<b>old</b>") && putOnClipboard(CF_TEXT, "old");
    CloseClipboard();
    ASSERT_TRUE(put);
    ASSERT_TRUE(IsClipboardFormatAvailable(html));

    SendMessageTimeoutW(copy, BM_CLICK, 0, 0, SMTO_NORMAL, 10000, nullptr);
    // Read while the launcher runs: its clipboard data goes with it.
    EXPECT_TRUE(WaitFor([&] { return clipboardText() == base::Widen(id); }, 5s)) << base::Narrow(clipboardText());
    EXPECT_FALSE(IsClipboardFormatAvailable(html));
}

// The control that has the keyboard focus in the thread of window w; null for none.
HWND focusIn(HWND w) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &info))
        return nullptr;
    return info.hwndFocus;
}

// A key pressed and let go, as the keyboard sends it: to the foreground window's focus.
bool pressKey(WORD vk) {
    INPUT in[2]{};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = vk;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    return SendInput(2, in, sizeof(INPUT)) == 2;
}

// The keyboard works at once: the copy-ID button has the focus when the window opens and
// whenever it comes back from the tray or through a second start, and Space copies the ID.
// Switching to another window and back keeps the control the user had moved to.
TEST_F(Behaviour, TheCopyIDButtonHasTheFocusWheneverTheWindowShows) {
    const std::string id = testsupport::DemoEngineID();
    ASSERT_EQ(id.size(), 9u) << id;
    ASSERT_NO_FATAL_FAILURE(launch());
    HWND idLabel = idCardChild(mw, 0), copyID = idCardChild(mw, 1);
    ASSERT_NE(copyID, nullptr);
    EXPECT_TRUE(WaitFor([&] { return focusIn(mw) == copyID; }, 2s)) << "focus on " << focusIn(mw);

    ASSERT_TRUE(WaitFor([&] { return digitsOf(text(idLabel)) == id; }, 60s)) << text(idLabel);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    ASSERT_EQ(GetForegroundWindow(), mw);
    ASSERT_TRUE(pressKey(VK_SPACE));
    EXPECT_TRUE(WaitFor([&] { return clipboardText() == base::Widen(id); }, 5s)) << base::Narrow(clipboardText());

    // Tab order as before: on to the password's copy button.
    HWND moved = cardChild(mw, 4, 1);
    ASSERT_NE(moved, nullptr);
    ASSERT_TRUE(pressKey(VK_TAB));
    ASSERT_TRUE(WaitFor([&] { return focusIn(mw) == moved; }, 2s)) << "focus on " << focusIn(mw);

    // Another program comes to the front and goes again: the focus is where the user left it.
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    SetForegroundWindow(other);
    EXPECT_TRUE(WaitFor([&] { return GetForegroundWindow() == other; }, 2s));
    SetForegroundWindow(mw);
    EXPECT_TRUE(WaitFor([&] { return GetForegroundWindow() == mw && focusIn(mw) == moved; }, 2s))
        << "focus on " << focusIn(mw);
    DestroyWindow(other);

    // Hidden to the tray and shown again by the icon's left click, then by a second start.
    SendMessageTimeoutW(mw, WM_CLOSE, 0, 0, SMTO_NORMAL, 10000, nullptr);
    ASSERT_FALSE(IsWindowVisible(mw));
    PostMessageW(mw, ui::kMsgTrayCallback, ui::TrayIcon::kIconId, WM_LBUTTONDOWN);
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(mw) != FALSE; }, 5s));
    EXPECT_TRUE(WaitFor([&] { return focusIn(mw) == copyID; }, 2s)) << "after the tray: focus on " << focusIn(mw);

    ASSERT_TRUE(pressKey(VK_TAB));
    ASSERT_TRUE(WaitFor([&] { return focusIn(mw) == moved; }, 2s));
    SendMessageTimeoutW(mw, WM_CLOSE, 0, 0, SMTO_NORMAL, 10000, nullptr);
    ASSERT_FALSE(IsWindowVisible(mw));
    LauncherProcess again(profile);
    ASSERT_TRUE(again.started());
    EXPECT_EQ(again.waitExit(60s), 0u);
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(mw) != FALSE; }, 10s));
    EXPECT_TRUE(WaitFor([&] { return focusIn(mw) == copyID; }, 2s))
        << "after a second start: focus on " << focusIn(mw);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    ASSERT_TRUE(pressKey(VK_SPACE));
    EXPECT_TRUE(WaitFor([&] { return clipboardText() == base::Widen(id); }, 5s)) << base::Narrow(clipboardText());
}

// The full paths of the modules loaded in process pid.
std::vector<std::string> modulesOf(DWORD pid) {
    std::vector<std::string> paths;
    base::UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid));
    if (!snap || snap.get() == INVALID_HANDLE_VALUE)
        return paths;
    MODULEENTRY32W me{};
    me.dwSize = sizeof(me);
    for (BOOL ok = Module32FirstW(snap.get(), &me); ok; ok = Module32NextW(snap.get(), &me))
        paths.push_back(base::Narrow(me.szExePath));
    return paths;
}

// A folder such as Downloads may hold DLLs named like the system DLLs the launcher uses; none of
// them is loaded, also not before main. The launcher still starts, shows its window and
// probes the server (the DLLs are empty: taking one of them would break it).
TEST_F(Behaviour, DllsPlantedBesideTheLauncherAreNeverLoaded) {
    TempDir downloads, profile;
    const std::string exe = downloads.path() + "\\TavikDesk.exe";
    ASSERT_TRUE(CopyFileW(base::Widen(testsupport::BinPath("TavikDesk.exe")).c_str(), base::Widen(exe).c_str(), FALSE));
    const char* planted[] = {"user32",  "gdi32",   "comctl32", "uxtheme",       "msimg32", "shell32",
                             "ole32",   "oleaut32", "crypt32", "bcrypt",        "ws2_32",  "shlwapi",
                             "advapi32", "dwmapi",  "version", "windowscodecs", "oleacc"};
    for (const char* name : planted)
        ASSERT_TRUE(CopyFileW(base::Widen(testsupport::BinPath("planted_probe.dll")).c_str(),
                              base::Widen(downloads.path() + "\\" + name + ".dll").c_str(), FALSE))
            << name;

    LauncherProcess app(profile, {}, exe);
    ASSERT_TRUE(app.started());
    ASSERT_NE(app.findWindow(), nullptr) << "exit code " << app.waitExit(std::chrono::milliseconds(0));
    // The first refresh round has probed the server once winsock is in.
    const std::string folder = base::AsciiLower(downloads.path() + "\\");
    std::vector<std::string> modules;
    EXPECT_TRUE(WaitFor(
        [&] {
            modules = modulesOf(app.pid());
            for (const auto& m : modules)
                if (base::AsciiLower(platform::BaseName(m)) == "ws2_32.dll")
                    return true;
            return false;
        },
        30s));
    ASSERT_GT(modules.size(), 5u);
    for (const auto& m : modules) {
        const std::string lower = base::AsciiLower(m);
        if (lower.rfind(folder, 0) == 0 && lower != base::AsciiLower(exe))
            ADD_FAILURE() << "loaded from the launcher's folder: " << m;
    }
}

// --- What Windows does around the window ---------------------------------------------------

// Keys pressed and let go, as the keyboard sends them: to the foreground window's focus. With
// shift, Shift is held around the key.
bool pressKeyWith(WORD vk, bool shift) {
    std::vector<INPUT> in;
    auto add = [&](WORD key, DWORD flags) {
        INPUT i{};
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = key;
        i.ki.dwFlags = flags;
        in.push_back(i);
    };
    if (shift)
        add(VK_SHIFT, 0);
    add(vk, 0);
    add(vk, KEYEVENTF_KEYUP);
    if (shift)
        add(VK_SHIFT, KEYEVENTF_KEYUP);
    return SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT)) == in.size();
}

// The launcher's start is over once the footer names the engine's own version: that answer
// comes through the message loop, after the tray icon and the close handling were set up (until
// then a message another program sends may be handled while the start waits for the shell).
bool startIsOver(HWND mw) {
    return WaitFor([&] { return drive::ReadWindow(mw).footer.find("RustDesk 1.4.2") != std::string::npos; }, 60s);
}

// The full-access button stays busy while its elevated run does not end. The run here is the
// launcher's own elevated removal of a service that ignores its stop (the demo engine's
// demo-ignore-stop): it waits for STOPPED up to its limit (30 s). Removing that file releases the
// stop, and the removal completes.
const std::string kRemoveCaption = "حذف سرویس دسترسی کامل";
const std::string kInstallCaption = "نصب برای دسترسی کامل";

class BusyFullAccess {
public:
    BusyFullAccess() { testsupport::ClearFullAccessState(); }
    ~BusyFullAccess() { testsupport::ClearFullAccessState(); }
    BusyFullAccess(const BusyFullAccess&) = delete;
    BusyFullAccess& operator=(const BusyFullAccess&) = delete;

    // Installed (as the launcher's elevated run does it) and told to ignore its stop; the
    // launcher's button then offers the removal.
    testing::AssertionResult installStubbornService() {
        testsupport::ElevatedRun run = testsupport::RunElevatedWithPassword("install", "Pw2345678");
        if (!run.finished || run.exitCode != 0)
            return testing::AssertionFailure() << "install: " << run.exitCode << " " << run.output;
        if (!WaitFor([] { return serviceRuns(); }, 30s))
            return testing::AssertionFailure() << "the service does not run";

        if (platform::WriteWholeFile(engine::ServiceConfigDir() + "\\demo-ignore-stop", ""))
            return testing::AssertionFailure() << "no demo-ignore-stop";
        return testing::AssertionSuccess();
    }
    // Lets the held stop go ahead; the removal then completes and the button comes back.
    static bool release(HWND button) {
        DeleteFileW(base::Widen(engine::ServiceConfigDir() + "\\demo-ignore-stop").c_str());
        return WaitFor([&] { return IsWindowEnabled(button); }, 60s);
    }
    static bool serviceRuns() {
        behaviour::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        behaviour::ScHandle svc(scm.h ? OpenServiceW(scm.h, L"TavikDesk", SERVICE_QUERY_STATUS) : nullptr);
        SERVICE_STATUS st{};
        return svc.h && QueryServiceStatus(svc.h, &st) && st.dwCurrentState == SERVICE_RUNNING;
    }
};

// The person who pressed the full-access button with the keyboard keeps a keyboard: while the
// button is busy the focus is on the next control, once it is back the focus is on the button
// again and Tab moves on. A person who moved the focus meanwhile keeps it where they put it.
TEST_F(Behaviour, TheKeyboardFocusSurvivesTheBusyFullAccessButton) {
    // A key's way to the window goes through the X server: on a loaded machine it can take seconds.
    constexpr auto kKeyWait = 10s;
    BusyFullAccess busy;
    ASSERT_TRUE(busy.installStubbornService());
    ASSERT_NO_FATAL_FAILURE(launch());
    HWND copyID = idCardChild(mw, 1), copyPassword = cardChild(mw, 4, 1), newPassword = cardChild(mw, 4, 2);
    HWND install = drive::ReadWindow(mw).installButton;
    ASSERT_TRUE(copyID && copyPassword && newPassword && install);
    ASSERT_TRUE(WaitFor([&] { return drive::ReadWindow(mw).install == kRemoveCaption; }, 20s))
        << "caption " << drive::ReadWindow(mw).install;
    ASSERT_TRUE(WaitFor([&] { return focusIn(mw) == copyID; }, 5s)) << "focus on " << focusIn(mw);
    ASSERT_EQ(GetForegroundWindow(), mw);
    ASSERT_TRUE(pressKey(VK_TAB));
    ASSERT_TRUE(WaitFor([&] { return focusIn(mw) == copyPassword; }, kKeyWait));
    ASSERT_TRUE(pressKey(VK_TAB));
    ASSERT_TRUE(WaitFor([&] { return focusIn(mw) == newPassword; }, kKeyWait));
    ASSERT_TRUE(pressKey(VK_TAB));
    ASSERT_TRUE(WaitFor([&] { return focusIn(mw) == install; }, kKeyWait));

    ASSERT_TRUE(pressKey(VK_SPACE));
    ASSERT_TRUE(WaitFor([&] { return !IsWindowEnabled(install); }, 10s)) << "the button did not go busy";
    HWND during = focusIn(mw);
    EXPECT_TRUE(during && during != install && IsChild(mw, during)) << "while busy the focus is on " << during;
    ASSERT_TRUE(BusyFullAccess::release(install)) << "the button did not come back";
    EXPECT_TRUE(WaitFor([&] { return focusIn(mw) == install; }, kKeyWait)) << "once back the focus is on " << focusIn(mw);
    ASSERT_TRUE(pressKey(VK_TAB));
    EXPECT_TRUE(WaitFor([&] { return focusIn(mw) != install && IsChild(mw, focusIn(mw)); }, kKeyWait))
        << "Tab left the focus on " << focusIn(mw);
    EXPECT_TRUE(WaitFor([&] { return drive::ReadWindow(mw).install == kInstallCaption; }, 10s))
        << "after the removal the caption is " << drive::ReadWindow(mw).install;

    // Again, and this time Shift+Tab while it is busy: past the busy button to the password card's
    // last button.
    ASSERT_TRUE(busy.installStubbornService());
    ASSERT_TRUE(WaitFor([&] { return drive::ReadWindow(mw).install == kRemoveCaption; }, 20s))
        << "caption " << drive::ReadWindow(mw).install;
    ASSERT_TRUE(pressKeyWith(VK_TAB, true));
    ASSERT_TRUE(WaitFor([&] { return focusIn(mw) == install; }, kKeyWait)) << "focus on " << focusIn(mw);
    ASSERT_TRUE(pressKey(VK_SPACE));
    ASSERT_TRUE(WaitFor([&] { return !IsWindowEnabled(install); }, 10s)) << "the button did not go busy";
    ASSERT_TRUE(pressKeyWith(VK_TAB, true));
    ASSERT_TRUE(WaitFor([&] { return focusIn(mw) == newPassword; }, kKeyWait)) << "focus on " << focusIn(mw);
    ASSERT_TRUE(BusyFullAccess::release(install)) << "the button did not come back";
    // The handler that gave the button back has returned once the window's thread answers.
    ASSERT_TRUE(drive::Responsive(mw, 10s));
    EXPECT_EQ(focusIn(mw), newPassword) << "the focus was taken from where the person put it";
}

// Asks the window's thread a WM_NULL every 20 ms from a thread of its own, and keeps the longest
// it took to answer: a window that does not answer for 5 s is "Not Responding" on Windows.
class AnswerWatch {
public:
    explicit AnswerWatch(HWND w)
        : thread_([this, w] {
              while (!stop_) {
                  const auto start = std::chrono::steady_clock::now();
                  DWORD_PTR result = 0;
                  if (!SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &result))
                      failed_ = true;
                  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start);
                  if (took.count() > worstMs_)
                      worstMs_ = took.count();
                  ++polls_;
                  Sleep(20);
              }
          }) {}
    ~AnswerWatch() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    long long worstMs() const { return worstMs_; }
    int polls() const { return polls_; }
    bool failed() const { return failed_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long long> worstMs_{0};
    std::atomic<int> polls_{0};
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

// Copying the ID while the engine has not told it yet must never freeze the window: with an
// engine that never answers --get-id, two clicks on the copy button leave the window answering
// within 250 ms throughout, and the copy ends as a failure on the button (for 1.5 s) and in the
// error balloon; the clipboard keeps what it had.
TEST_F(Behaviour, CopyingTheIDWhileTheEngineHangsNeverFreezesTheWindow) {
    std::string idCache;
    {
        LauncherProcess first(profile);
        ASSERT_TRUE(first.started());
        ASSERT_NE(first.findWindow(), nullptr);
        // The engine deployed and asked once: the next start finds it in place.
        idCache = first.rootDir() + "\\support.id";
        ASSERT_TRUE(WaitFor([&] { return platform::PathExists(idCache); }, 60s));
        first.endLauncher();
    }
    // No ID known: the copy has to ask the engine.
    ASSERT_FALSE(platform::RemoveFile(idCache));
    ASSERT_NO_FATAL_FAILURE(launch({{"TAVIK_DEMO_GETID", "hang"}}));
    HWND copy = idCardChild(mw, 1);
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    const bool put = putOnClipboard(CF_UNICODETEXT, std::string("b\0e\0f\0o\0r\0e\0", 12));
    CloseClipboard();
    ASSERT_TRUE(put);
    ASSERT_TRUE(startIsOver(mw)) << drive::ReadWindow(mw).footer;

    AnswerWatch watch(mw);
    ASSERT_TRUE(WaitFor([&] { return watch.polls() >= 5; }, 10s));
    // Sent, not posted: each click has been handled (the copy handed to its task) when the call
    // returns, and a window that froze in it would be caught by the watch.
    DWORD_PTR result = 0;
    SendMessageTimeoutW(copy, BM_CLICK, 0, 0, SMTO_NORMAL, 10000, &result);
    SendMessageTimeoutW(copy, BM_CLICK, 0, 0, SMTO_NORMAL, 10000, &result);  // while the first is waiting for the engine
    EXPECT_TRUE(WaitFor([&] { return text(copy) == ui::texts::kCopyFailed; }, 15s)) << text(copy);
    // The balloon comes with the failure on the button, and goes again after a while of its own
    // (sooner under Wine 10): looked for at once.
    EXPECT_TRUE(drive::WaitForBalloon(ui::texts::kCopyFailed, 10s)) << "no error balloon";
    EXPECT_TRUE(WaitFor([&] { return text(copy) == ui::texts::kCopyIDCaption; }, 5s)) << text(copy);
    watch.stop();
    std::printf("the window answered within %lld ms at worst (%d questions)\n", watch.worstMs(), watch.polls());
    EXPECT_FALSE(watch.failed());
    EXPECT_GT(watch.polls(), 50);
    EXPECT_LT(watch.worstMs(), 250) << "the window did not answer for " << watch.worstMs() << " ms";
    EXPECT_EQ(clipboardText(), L"before");
}

// The background balloon, read back from the notification area (Wine shows balloons as balloon
// tooltips of its own; Windows' toasts cannot be read this way): the first close of a run shows
// it, a later close does not.
TEST_F(Behaviour, TheBackgroundBalloonShowsOncePerRun) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(startIsOver(mw)) << drive::ReadWindow(mw).footer;
    SendMessageTimeoutW(mw, WM_CLOSE, 0, 0, SMTO_NORMAL, 10000, nullptr);
    ASSERT_FALSE(IsWindowVisible(mw));
    ASSERT_TRUE(drive::WaitForBalloon(ui::texts::kRunsInBackground, 15s)) << "no balloon at the first close";
    // Wine takes a balloon away after about 10 s.
    ASSERT_TRUE(WaitFor([] { return drive::ShownBalloons().empty(); }, 30s));

    PostMessageW(mw, ui::kMsgTrayCallback, ui::TrayIcon::kIconId, WM_LBUTTONDOWN);
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(mw) != FALSE; }, 5s));
    SendMessageTimeoutW(mw, WM_CLOSE, 0, 0, SMTO_NORMAL, 10000, nullptr);
    EXPECT_FALSE(IsWindowVisible(mw));
    EXPECT_FALSE(drive::WaitForBalloon(ui::texts::kRunsInBackground, 10s)) << "a balloon at the second close";
    EXPECT_EQ(app->waitExit(0ms), static_cast<DWORD>(STILL_ACTIVE));
}

// The Restart Manager closes programs for an installer with WM_QUERYENDSESSION and
// WM_ENDSESSION carrying ENDSESSION_CLOSEAPP, then WM_CLOSE: the launcher ends with 0 within
// 5 s, as the tray's exit ends it, the engine server keeps running, and no balloon says it went
// to the background. (Once it has ended its icon is gone, and Wine shows no balloon for an icon
// that is gone; while it ran on, before it learnt to end, the balloon showed.)
TEST_F(Behaviour, AnInstallersCloseEndsTheLauncher) {
    ASSERT_NO_FATAL_FAILURE(launch());
    DWORD server = liveServer(*app, 60s);
    ASSERT_NE(server, 0u) << "no engine server";
    ASSERT_TRUE(startIsOver(mw)) << drive::ReadWindow(mw).footer;

    const ULONGLONG start = GetTickCount64();
    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(mw, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_NORMAL, 5000, &answer));
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE)) << "the launcher refused to end";
    SendMessageTimeoutW(mw, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_NORMAL, 5000, nullptr);
    SendMessageTimeoutW(mw, WM_CLOSE, 0, 0, SMTO_NORMAL, 5000, nullptr);
    const ULONGLONG left = 5000 - std::min<ULONGLONG>(GetTickCount64() - start, 5000);
    EXPECT_EQ(app->waitExit(std::chrono::milliseconds(left)), 0u) << "still running 5 s after the close";
    EXPECT_TRUE(alive(server));
    EXPECT_FALSE(drive::WaitForBalloon(ui::texts::kRunsInBackground, 8s)) << "the background balloon showed";
}

// At log-off the icon goes at once (Windows ends the program itself after WM_ENDSESSION); a
// WM_CLOSE after it ends the launcher rather than hiding it with a balloon.
TEST_F(Behaviour, LogOffTakesTheTrayIconAway) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(startIsOver(mw)) << drive::ReadWindow(mw).footer;
    ASSERT_TRUE(drive::HasTrayIcon(mw, ui::TrayIcon::kIconId)) << "no icon to begin with";

    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(mw, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &answer));
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
    ASSERT_TRUE(SendMessageTimeoutW(mw, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, nullptr));
    EXPECT_FALSE(drive::HasTrayIcon(mw, ui::TrayIcon::kIconId)) << "the icon stays after the log-off";
    SendMessageTimeoutW(mw, WM_CLOSE, 0, 0, SMTO_NORMAL, 5000, nullptr);
    EXPECT_EQ(app->waitExit(5s), 0u);
    EXPECT_FALSE(drive::WaitForBalloon(ui::texts::kRunsInBackground, 8s)) << "the background balloon showed";
}

}  // namespace
