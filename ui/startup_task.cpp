#include "ui/startup_task.h"

#include <windows.h>

#include <thread>

#include "engine/engine.h"
#include "engine/queries.h"
#include "ui/startup_marks.h"
#include "ui/ui_thread.h"
#include "ui/version_footer.h"

namespace ui {

std::shared_ptr<StartupTask> StartupTask::Start() {
    auto task = std::shared_ptr<StartupTask>(new StartupTask());
    std::thread([task] { task->run(); }).detach();
    return task;
}

void StartupTask::run() {
    // Before the window's thread builds the window (it waits for forWindow): comctl32 brings in
    // ole32 as a dependency, and Wine looks for a dependency in the program's folder first, where
    // a planted ole32.dll would be taken. Loaded from System32 here, it is found loaded. (COM
    // itself, which loaded it before, now waits until after the first paint.)
    (void)LoadLibraryExW(L"ole32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ForWindow w;
    w.fontFamily = engine::EnsureFonts();
    StartupMark("task: fonts");
    w.password = engine::LoadOrCreatePassword();
    StartupMark("task: password");
    // An engine that does not answer leaves the placeholder; the refresh rounds ask again.
    if (w.password.ok())
        w.rawID = engine::getIDWithin(kUiChildWait);
    StartupMark("task: ID");
    const bool passwordOk = w.password.ok();
    const std::string password = w.password.value;
    {
        std::lock_guard<std::mutex> lock(mu_);
        forWindow_ = std::move(w);
        haveForWindow_ = true;
    }
    ready_.notify_all();
    if (!passwordOk)
        return;  // Run ends with the error; no server is started without the password
    // Nothing reads theme.txt back; written here, off the way to the first paint.
    engine::SetThemeMode("dark");
    (void)engine::EnsureServerRunning(password);
    // On a first start the engine is deployed only now: the footer asks its version again.
    if (deployedOrFooter_.exchange(1) == 2) {
        VersionFooter* footer = footer_;  // written before the exchange that gave 2
        (void)RunOnUi([footer] { footer->engineDeployed(); });
    }
}

const StartupTask::ForWindow& StartupTask::forWindow() {
    std::unique_lock<std::mutex> lock(mu_);
    ready_.wait(lock, [this] { return haveForWindow_; });
    return forWindow_;
}

void StartupTask::footerReady(VersionFooter* footer) {
    footer_ = footer;
    if (deployedOrFooter_.exchange(2) == 1)
        footer->engineDeployed();
}

}  // namespace ui
