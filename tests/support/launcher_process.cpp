#include "support/launcher_process.h"

#include "base/utf.h"
#include "drive/processes.h"
#include "drive/window.h"
#include "support/profile.h"

namespace testsupport {
namespace {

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

void LauncherProcess::endLauncher() { launcher_.kill(); }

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
