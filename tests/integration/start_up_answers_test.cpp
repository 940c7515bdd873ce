// What the window asks while it starts, on the real launcher under Wine with the demo engine:
// the engine's version, which it does not wait for, and the service state, which it takes from
// the Service Control Manager without a child process.

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/handles.h"
#include "base/utf.h"
#include "platform/files.h"
#include "support/launcher_process.h"
#include "support/profile.h"
#include "testing/behaviour_helpers/scm_service.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LauncherProcess;
using testsupport::TempDir;
using testsupport::WaitFor;

std::string text(HWND h) {
    wchar_t buf[512] = {};
    SendMessageTimeoutW(h, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf), SMTO_NORMAL, 2000, nullptr);
    return base::Narrow(buf);
}

// The first control of the window, at any depth, whose text passes the test; null if none.
HWND controlWhose(HWND window, const std::function<bool(const std::string&)>& test) {
    struct Search {
        const std::function<bool(const std::string&)>* test;
        HWND found;
    } search{&test, nullptr};
    EnumChildWindows(
        window,
        [](HWND h, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            if ((*s->test)(text(h))) {
                s->found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND footerOf(HWND mw) {
    return controlWhose(mw, [](const std::string& t) {
        return t.find("  ·  RustDesk ") != std::string::npos && t.find("  ·  TavikDesk ") != std::string::npos;
    });
}

bool footerNames(HWND footer, const std::string& engineVersion) {
    return text(footer).find("RustDesk " + engineVersion + "  ·") != std::string::npos;
}

RECT rectOf(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
}

// A profile after a first start (ID cached, engine deployed, its server running while `first`
// lives), the launcher itself ended.
void warmUp(std::unique_ptr<LauncherProcess>& first, const TempDir& profile) {
    first = std::make_unique<LauncherProcess>(profile);
    ASSERT_TRUE(first->started());
    ASSERT_NE(first->findWindow(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return platform::PathExists(first->rootDir() + "\\support.id"); }, 60s));
    first->endLauncher();
}

// An engine slow to tell its version: the window shows before the answer, with the fallback in
// the footer, and the footer takes the answer when it comes without moving the layout.
TEST(StartUpAnswers, TheWindowDoesNotWaitForTheEnginesVersion) {
    TempDir profile;
    std::unique_ptr<LauncherProcess> first;
    ASSERT_NO_FATAL_FAILURE(warmUp(first, profile));

    LauncherProcess app(profile, {{"TAVIK_DEMO_DELAY", "3000"}});
    app.leaveServer();
    ASSERT_TRUE(app.started());
    HWND mw = app.findWindow();
    ASSERT_NE(mw, nullptr);
    HWND footer = footerOf(mw);
    ASSERT_NE(footer, nullptr);
    EXPECT_TRUE(footerNames(footer, "1.4.9")) << "shown after the answer: " << text(footer);
    const RECT before = rectOf(footer);
    EXPECT_TRUE(WaitFor([&] { return footerNames(footer, "1.4.2"); }, 15s)) << text(footer);
    const RECT after = rectOf(footer);
    EXPECT_TRUE(EqualRect(&before, &after)) << "the footer moved";
}

// On a first start the engine is deployed after the window asked its version: once it is, the
// footer names the deployed engine's version, not the fallback.
TEST(StartUpAnswers, TheFooterNamesTheDeployedEngineOnAFirstStart) {
    TempDir profile;
    LauncherProcess app(profile);
    ASSERT_TRUE(app.started());
    HWND mw = app.findWindow();
    ASSERT_NE(mw, nullptr);
    HWND footer = footerOf(mw);
    ASSERT_NE(footer, nullptr);
    ASSERT_TRUE(WaitFor([&] { return platform::PathExists(app.rootDir() + "\\app.stamp"); }, 60s));
    EXPECT_TRUE(WaitFor([&] { return footerNames(footer, "1.4.2"); }, 15s)) << text(footer);
}

// The launcher's child processes named sc.exe, counted by a watcher until it is stopped.
class ScWatcher {
public:
    explicit ScWatcher(DWORD parent)
        : thread_([this, parent] {
              while (!stop_) {
                  base::UniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
                  PROCESSENTRY32W pe{};
                  pe.dwSize = sizeof(pe);
                  for (BOOL ok = snap && Process32FirstW(snap.get(), &pe); ok; ok = Process32NextW(snap.get(), &pe))
                      if (pe.th32ParentProcessID == parent && _wcsicmp(pe.szExeFile, L"sc.exe") == 0)
                          ++seen_;
                  Sleep(10);
              }
          }) {}
    ~ScWatcher() { stop(); }
    int stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return seen_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> seen_{0};
    std::thread thread_;
};

// The full-access caption follows a service created and deleted by other means, and no sc.exe
// runs for it: at start-up, in the rounds, or after the change.
TEST(StartUpAnswers, TheServiceCaptionComesWithoutAnyScProcess) {
    behaviour::ServiceCleanup cleanup(L"TavikDesk");
    TempDir profile;
    LauncherProcess app(profile, {}, "", LauncherProcess::kSuspended);
    ASSERT_TRUE(app.started());
    ScWatcher watcher(app.pid());
    app.resume();
    HWND mw = app.findWindow();
    ASSERT_NE(mw, nullptr);
    auto caption = [&](const char* want) { return controlWhose(mw, [&](const std::string& t) { return t == want; }); };
    EXPECT_NE(caption("نصب برای دسترسی کامل"), nullptr);

    // A service that does not run this launcher's protected copy is offered the update.
    ASSERT_TRUE(behaviour::CreateDemandService(L"TavikDesk", L"\"C:\\windows\\system32\\notepad.exe\" --service"));
    EXPECT_TRUE(WaitFor([&] { return caption("به‌روزرسانی دسترسی کامل") != nullptr; }, 15s));
    ASSERT_TRUE(behaviour::DeleteServiceNamed(L"TavikDesk"));
    EXPECT_TRUE(WaitFor([&] { return caption("نصب برای دسترسی کامل") != nullptr; }, 15s));
    EXPECT_EQ(watcher.stop(), 0) << "sc.exe processes of the launcher seen";
}

}  // namespace
