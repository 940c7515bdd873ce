// What a person sees in the first seconds of a first start on a clean profile: the real launcher
// under Wine with the demo engine embedded.

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "support/launcher_process.h"
#include "support/profile.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LauncherProcess;
using testsupport::TempDir;
using testsupport::WaitFor;

struct TopWindow {
    HWND hwnd;
    DWORD pid;
    std::string title;
    RECT rect;
};

std::vector<TopWindow> visibleTopLevelWindows() {
    std::vector<TopWindow> out;
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            if (!IsWindowVisible(h))
                return TRUE;
            TopWindow w{h, 0, "", {}};
            GetWindowThreadProcessId(h, &w.pid);
            wchar_t title[256] = {};
            // Reads the stored caption without sending a message to a window that may be busy.
            InternalGetWindowText(h, title, 256);
            w.title = base::Narrow(title);
            GetWindowRect(h, &w.rect);
            reinterpret_cast<std::vector<TopWindow>*>(lp)->push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

std::string imageOf(DWORD pid) {
    base::UniqueHandle p(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!p)
        return "";
    wchar_t image[MAX_PATH * 2] = {};
    DWORD n = MAX_PATH * 2;
    return QueryFullProcessImageNameW(p.get(), 0, image, &n) ? base::Narrow(std::wstring(image, n)) : "";
}

// Wine's desktop shows its tray area once a program adds a tray icon.
bool isWineSystemTray(const TopWindow& w) {
    const std::string image = base::AsciiLower(imageOf(w.pid));
    return w.title == "Wine System Tray" && image.size() >= 13 && image.substr(image.size() - 13) == "\\explorer.exe";
}

// Running processes whose image lies in `dir`.
std::vector<DWORD> processesUnder(const std::string& dir) {
    std::vector<DWORD> out;
    const std::string prefix = base::AsciiLower(dir + "\\");
    base::UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof(pe);
    for (BOOL ok = Process32FirstW(snap.get(), &pe); ok; ok = Process32NextW(snap.get(), &pe))
        if (base::AsciiLower(imageOf(pe.th32ProcessID)).rfind(prefix, 0) == 0)
            out.push_back(pe.th32ProcessID);
    return out;
}

std::string describe(const TopWindow& w) {
    return "pid " + std::to_string(w.pid) + " (" + imageOf(w.pid) + ") \"" + w.title + "\" " +
           std::to_string(w.rect.right - w.rect.left) + "x" + std::to_string(w.rect.bottom - w.rect.top);
}

// The engine's server and its ID question run without showing anything: the only new visible
// window on the screen is the launcher's own. A console-subsystem engine started without the
// hide flags (as the server is) gets a console window from the system; under Wine that window
// belongs to conhost, so every new window is checked, not only those of the engine's processes.
TEST(FirstStart, NoWindowButTheLaunchersOwnComesUp) {
    std::set<HWND> before;
    for (const auto& w : visibleTopLevelWindows())
        before.insert(w.hwnd);

    TempDir profile;
    LauncherProcess app(profile, {}, "", LauncherProcess::kDetached);
    ASSERT_TRUE(app.started());
    ASSERT_NE(app.findWindow(), nullptr);
    const std::string appDir = app.rootDir() + "\\app";
    // The server has been started and the engine has answered --get-id.
    ASSERT_TRUE(WaitFor(
        [&] {
            DWORD pid = app.serverPid();
            return pid != 0 && base::AsciiLower(imageOf(pid)).rfind(base::AsciiLower(appDir), 0) == 0 &&
                   GetFileAttributesW(base::Widen(app.rootDir() + "\\support.id").c_str()) != INVALID_FILE_ATTRIBUTES;
        },
        60s));
    // A console window comes up shortly after its process started.
    Sleep(2000);

    const std::vector<DWORD> engines = processesUnder(appDir);
    EXPECT_FALSE(engines.empty()) << "no engine process runs from " << appDir;
    for (const auto& w : visibleTopLevelWindows()) {
        for (DWORD pid : engines)
            EXPECT_NE(w.pid, pid) << "a visible window of the engine: " << describe(w);
        if (!before.count(w.hwnd) && !isWineSystemTray(w)) {
            EXPECT_EQ(w.pid, app.pid()) << "a new visible window that is not the launcher's: " << describe(w);
        }
    }
}

}  // namespace
