#include "support/launcher_process.h"

#include <string>

#include "base/utf.h"
#include "drive/processes.h"
#include "drive/window.h"
#include "support/profile.h"
#include "ui/tray.h"

namespace testsupport {
namespace {

constexpr UINT kTrayIconId = ui::TrayIcon::kIconId;

drive::LaunchOptions optionsFor(std::vector<std::pair<std::string, std::string>> extraEnv, const std::string& exe,
                                unsigned start) {
    drive::LaunchOptions o;
    o.env = std::move(extraEnv);
    o.exe = exe;
    o.suspended = (start & LauncherProcess::kSuspended) != 0;
    o.detached = (start & LauncherProcess::kDetached) != 0;
    return o;
}

}  // namespace

HWND TopLevelWindowOf(DWORD pid, const wchar_t* className, bool visibleOnly) {
    return drive::TopLevelWindowOf(pid, className, visibleOnly);
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    return drive::WaitUntil(cond, limit);
}

std::string DemoEngineID() {
    drive::Ran r = drive::RunAndCapture(DemoAppDir() + "\\TavikDesk.exe", {"--get-id"}, 10000);
    return base::TrimSpace(r.output);
}

RefreshRounds::RefreshRounds() {
    // Unique to this process: other tests may run beside this one in the same prefix.
    static int made = 0;
    name_ = "TavikTestRounds-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made);
    tick_.reset(CreateEventW(nullptr, FALSE, FALSE, base::Widen(name_ + "-tick").c_str()));
    done_.reset(CreateEventW(nullptr, FALSE, FALSE, base::Widen(name_ + "-done").c_str()));
}

// The done event is reset first: a round that ended before this call does not count.
bool RefreshRounds::tick() {
    if (!tick_ || !done_)
        return false;
    ResetEvent(done_.get());
    SetEvent(tick_.get());
    return WaitForSingleObject(done_.get(), 30000) == WAIT_OBJECT_0;
}

LauncherProcess::LauncherProcess(const TempDir& profile, std::vector<std::pair<std::string, std::string>> extraEnv,
                                 const std::string& exe, unsigned start)
    : launcher_(drive::ProfileIn(profile.path()), optionsFor(std::move(extraEnv), exe, start)) {}

// Ended from outside, as before a test's next start; then whatever it started.
LauncherProcess::~LauncherProcess() {
    launcher_.kill();
    endServer();
}

testing::AssertionResult LauncherProcess::started() const {
    if (launcher_.started())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << launcher_.startError();
}

void LauncherProcess::resume() { launcher_.resume(); }

// Wine's shell takes the icon of an ended program off the notification area a moment later, and
// until it has, the next program's first user32 call waits (about 1.5 s): this waits for that.
void LauncherProcess::endLauncher() {
    HWND mw = drive::TopLevelWindowOf(pid(), drive::kMainWindowClass);
    launcher_.kill();
    if (!mw)
        return;
    WaitFor([&] { return !drive::HasTrayIcon(mw, kTrayIconId); }, std::chrono::seconds(10));
}

HWND LauncherProcess::findWindow(std::chrono::milliseconds limit) { return launcher_.waitWindow(limit); }

DWORD LauncherProcess::waitExit(std::chrono::milliseconds limit) {
    return launcher_.waitExit(limit).value_or(STILL_ACTIVE);
}

DWORD LauncherProcess::serverPid() const { return launcher_.serverPid(); }

// A server that another object's launcher started is in that one's job, not in ours.
void LauncherProcess::endServer() {
    if (leaveServer_)
        return;
    DWORD pid = serverPid();
    const std::string app = launcher_.profile().app() + "\\";
    if (pid != 0 && drive::StartsWithNoCase(drive::ImagePath(pid), app))
        drive::EndProcess(pid);
}

}  // namespace testsupport
