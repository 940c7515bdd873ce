// Closing to the tray, the second start, the tray's exit and copying, on the real launcher under
// Wine with the demo engine and a profile of its own.

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "engine/paths.h"
#include "support/launcher_process.h"
#include "support/profile.h"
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

// The ID card is the fifth child of the window, the password card the sixth; each holds its
// caption, its text and its copy button.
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

HWND idCardChild(HWND mw, int index) { return cardChild(mw, 4, index); }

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

// Closing hides the window without ending anything; the rounds go on behind it: a server that
// dies while the window is hidden is started again.
TEST(Behaviour, CloseHidesAndTheRoundsGoOn) {
    TempDir profile;
    LauncherProcess app(profile);
    ASSERT_TRUE(app.started());
    HWND mw = app.findWindow();
    ASSERT_NE(mw, nullptr);
    SendMessageTimeoutW(mw, WM_CLOSE, 0, 0, SMTO_NORMAL, 10000, nullptr);
    EXPECT_TRUE(IsWindow(mw));
    EXPECT_FALSE(IsWindowVisible(mw));
    EXPECT_EQ(app.waitExit(1s), static_cast<DWORD>(STILL_ACTIVE));

    DWORD first = liveServer(app, 60s);
    ASSERT_NE(first, 0u) << "no engine server";
    endProcess(first);
    DWORD second = liveServer(app, 30s, first);
    EXPECT_NE(second, 0u) << "the server was not started again while hidden";
    EXPECT_FALSE(IsWindowVisible(mw));
    EXPECT_EQ(app.waitExit(0ms), static_cast<DWORD>(STILL_ACTIVE));
}

// A second start brings the hidden window back and ends at once with 0.
TEST(Behaviour, SecondStartShowsTheHiddenWindow) {
    TempDir profile;
    LauncherProcess app(profile);
    ASSERT_TRUE(app.started());
    HWND mw = app.findWindow();
    ASSERT_NE(mw, nullptr);
    SendMessageTimeoutW(mw, WM_CLOSE, 0, 0, SMTO_NORMAL, 10000, nullptr);
    ASSERT_FALSE(IsWindowVisible(mw));

    LauncherProcess again(profile);
    ASSERT_TRUE(again.started());
    EXPECT_EQ(again.waitExit(60s), 0u);
    EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(mw) != FALSE; }, 10s));
    EXPECT_EQ(app.waitExit(0ms), static_cast<DWORD>(STILL_ACTIVE));
}

// The tray's exit ends the launcher with 0 and leaves the engine server running.
TEST(Behaviour, TrayExitLeavesTheServerRunning) {
    TempDir profile;
    LauncherProcess app(profile);
    ASSERT_TRUE(app.started());
    ASSERT_NE(app.findWindow(), nullptr);
    DWORD server = liveServer(app, 60s);
    ASSERT_NE(server, 0u) << "no engine server";
    HWND mw = app.findWindow();
    ASSERT_NE(mw, nullptr);

    // The tray menu's command, as the menu sends it to the main window.
    PostMessageW(mw, WM_COMMAND, kTrayExitCommand, 0);
    EXPECT_EQ(app.waitExit(30s), 0u);
    EXPECT_TRUE(alive(server));
}

// The ID's copy button leaves the bare digits as the clipboard's only text, and no richer
// format that was there before.
TEST(Behaviour, CopyButtonLeavesOnlyTheDigits) {
    const std::string id = testsupport::DemoEngineID();
    ASSERT_EQ(id.size(), 9u) << id;
    TempDir profile;
    LauncherProcess app(profile);
    ASSERT_TRUE(app.started());
    HWND mw = app.findWindow();
    ASSERT_NE(mw, nullptr);
    HWND idLabel = idCardChild(mw, 1), copy = idCardChild(mw, 2);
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
TEST(Behaviour, TheCopyIDButtonHasTheFocusWheneverTheWindowShows) {
    const std::string id = testsupport::DemoEngineID();
    ASSERT_EQ(id.size(), 9u) << id;
    TempDir profile;
    LauncherProcess app(profile);
    ASSERT_TRUE(app.started());
    HWND mw = app.findWindow();
    ASSERT_NE(mw, nullptr);
    HWND idLabel = idCardChild(mw, 1), copyID = idCardChild(mw, 2);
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
    HWND moved = cardChild(mw, 5, 2);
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
TEST(Behaviour, DllsPlantedBesideTheLauncherAreNeverLoaded) {
    TempDir downloads, profile;
    const std::string exe = downloads.path() + "\\TavikDesk.exe";
    ASSERT_TRUE(CopyFileW(base::Widen(testsupport::BinPath("TavikDesk.exe")).c_str(), base::Widen(exe).c_str(), FALSE));
    const char* planted[] = {"user32",  "gdi32",   "comctl32", "uxtheme",       "msimg32", "shell32",
                             "ole32",   "oleaut32", "crypt32", "bcrypt",        "ws2_32",  "shlwapi",
                             "advapi32", "dwmapi",  "version", "windowscodecs"};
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
                if (base::AsciiLower(engine::BaseName(m)) == "ws2_32.dll")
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

}  // namespace
