// "رمز جدید": a new support password in place of the one shown.
//
// Threading: the click runs on the UI thread; the elevated run and the writes go on a task of
// their own, which hands the outcome back through RunOnUi. serverPasswordMutex keeps the tasks'
// server supervision (which writes the configuration from serverPassword) apart from the writes.

#include <thread>

#include "base/utf.h"
#include "engine/engine.h"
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
    auto fresh = engine::GeneratePassword();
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
    std::thread([this, window, throughService, pass = std::move(fresh.value), run = fullAccessRunOrDefault(runFullAccess)] {
        using engine::ElevationOutcome;
        engine::ElevationResult result{ElevationOutcome::Done, 0, "", ""};
        if (throughService) {
            // Kept aside first: should the launcher end after the run and before support.pwd has
            // it, the next start finds the run's mark and takes the password the service holds.
            auto pending = engine::KeepPendingPassword(pass);
            if (!pending.ok())
                result = engine::ElevationResult{ElevationOutcome::Failed, pending.error.code() ? pending.error.code()
                                                                                                 : ERROR_WRITE_FAULT,
                                                 pending.error.message(), "check"};
            else
                result = run(engine::FullAccessAsk{engine::FullAccessVerb::Update, pass, pending.value.mark, window});
            if (result.outcome == ElevationOutcome::Failed || result.outcome == ElevationOutcome::TimedOut)
                RecordFullAccessFailure(engine::FullAccessVerb::Update, result);
        }
        std::unique_lock<std::mutex> lock(serverPasswordMutex);
        bool stored = false, shown = false;
        if (result.outcome == ElevationOutcome::Done) {
            stored = !engine::ReplacePassword(serverPassword, pass).failed();
            // Through the service the new password is the one its engine holds now, stored or not:
            // the pending copy gives it to the next start when support.pwd could not take it.
            shown = stored || throughService;
            if (shown)
                serverPassword = pass;
            if (throughService && stored)
                engine::DropPendingPassword();
        } else {
            // The run's preparation locks the user's configuration with the password it carries:
            // the old one goes back (a start would put it back from support.pwd anyway).
            (void)engine::ApplyLockedConfig(serverPassword, true);
            // A failed run puts the service's password and mark back; one out of time may still
            // finish, and the next start then tells by the mark which password the service has.
            if (throughService && result.outcome != ElevationOutcome::TimedOut)
                engine::DropPendingPassword();
        }
        const bool told = result.outcome == ElevationOutcome::Done && !shown;
        if (!window || !IsWindow(window)) {
            passwordBusy = false;
            if (throughService)
                installBusy = false;
            return;
        }
        // The model lives as long as the process; only the UI thread writes it.
        (void)RunOnUi([this, window, throughService, result, shown, told, pass] {
            passwordBusy = false;
            if (newPassBtn)
                newPassBtn->setEnabled(true);
            if (shown) {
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
        if (shown)
            (void)engine::EnsureServerRunning(pass);
    }).detach();
}

}  // namespace ui
