// "رمز جدید": a new support password in place of the one shown.
//
// Threading: the click runs on the UI thread; the elevated run and the writes go on a task of
// their own, which hands the outcome back through RunOnUi. serverPasswordMutex keeps the tasks'
// server supervision (which writes the configuration from serverPassword) apart from the writes.

#include <thread>

#include "base/utf.h"
#include "engine/password.h"
#include "engine/password_change.h"
#include "ui/app_model.h"
#include "ui/texts.h"
#include "ui/ui_thread.h"

namespace ui {

void appModel::ensureServerRunning() {
    std::lock_guard<std::mutex> lock(serverPasswordMutex);
    (void)engine::EnsureServerRunning(serverPassword);
}

void appModel::onNewPasswordClicked() {
    if (passwordBusy || installBusy)
        return;
    HWND window = mw ? mw->hwnd() : nullptr;
    auto fresh = engine::generatePassword();
    if (!fresh.ok()) {
        if (newPassBtn)
            showOutcome(window, newPassBtn, texts::kNewPasswordFailed, texts::kNewPasswordCaption);
        if (tray)
            tray->showError(base::Widen(texts::kWindowTitle), base::Widen(texts::kNewPasswordFailed));
        return;
    }
    // With the service installed its engine is the one server, and only the elevated run may
    // write its configuration: that run goes first, and nothing of ours changes unless it is done.
    ServiceAnswer answer{engine::GetFullAccessState(), ServiceAskStamp()};
    const bool throughService = answer.state.installed;
    passwordBusy = true;
    if (newPassBtn)
        newPassBtn->setEnabled(false);
    if (throughService) {
        installBusy = true;
        installVerb = engine::FullAccessVerb::Update;
        showServiceAnswer(answer);
    }
    std::thread([this, window, throughService, pass = std::move(fresh.value),
                 run = runFullAccess ? runFullAccess : FullAccessRun(AskForFullAccess)] {
        engine::ElevationResult result{engine::ElevationOutcome::Done, 0, "", ""};
        if (throughService) {
            result = run(engine::FullAccessVerb::Update, pass, window);
            if (result.outcome == engine::ElevationOutcome::Failed ||
                result.outcome == engine::ElevationOutcome::TimedOut)
                RecordFullAccessFailure(engine::FullAccessVerb::Update, result);
        }
        std::unique_lock<std::mutex> lock(serverPasswordMutex);
        bool stored = false;
        if (result.outcome == engine::ElevationOutcome::Done) {
            stored = !engine::ReplacePassword(serverPassword, pass).failed();
            if (stored)
                serverPassword = pass;
        } else {
            // The run's preparation locks the user's configuration with the password it carries:
            // the old one goes back (a start would put it back from support.pwd anyway).
            (void)engine::ApplyLockedConfig(serverPassword, true);
        }
        const bool told = result.outcome == engine::ElevationOutcome::Done && !stored;
        if (!window || !IsWindow(window)) {
            passwordBusy = false;
            if (throughService)
                installBusy = false;
            return;
        }
        // The model lives as long as the process; only the UI thread writes it.
        (void)RunOnUi([this, window, throughService, result, stored, told, pass] {
            passwordBusy = false;
            if (newPassBtn)
                newPassBtn->setEnabled(true);
            if (stored) {
                password = pass;
                if (passLabel)
                    passLabel->setText(pass);
            }
            if (throughService) {
                installBusy = false;
                installNotice = 0;
                refreshInstallBtn();
                showFullAccessOutcome(result);
            }
            if (told) {
                if (newPassBtn)
                    showOutcome(window, newPassBtn, texts::kNewPasswordFailed, texts::kNewPasswordCaption);
                if (tray)
                    tray->showError(base::Widen(texts::kWindowTitle), base::Widen(texts::kNewPasswordFailed));
            }
        });
        // The refresh rounds start a server only when none runs: the one running still holds the
        // old password and is started again with the new one now (none while the service runs).
        if (stored)
            (void)engine::EnsureServerRunning(pass);
    }).detach();
}

}  // namespace ui
