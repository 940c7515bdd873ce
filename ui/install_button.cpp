// Threading: the elevated run goes on a task of its own per click; it hands the end of the busy
// state back through RunOnUi and never touches a widget. ServiceAskStamp is called on any thread;
// everything else here runs on the UI thread.

#include "ui/install_button.h"

#include <atomic>
#include <thread>

#include "base/utf.h"
#include "ui/app_model.h"
#include "ui/texts.h"
#include "ui/ui_thread.h"

namespace ui {
namespace {

using texts::kInstallingText;
using texts::kInstallText;
using texts::kRemoveText;
using texts::kRemovingText;
using texts::kUpdateText;

std::atomic<uint64_t> gServiceAsks{0};

// The Win32 codes the elevated run and the launcher's own check end with (full_access.h).
// ERROR_PRODUCT_VERSION: a newer copy is installed, which the run never replaces.
std::string failureReason(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case engine::kFullAccessNoEmbeddedEngine: return texts::kReasonEngineMissing;
    case ERROR_REPARSE_POINT_ENCOUNTERED:
    case ERROR_INVALID_OWNER: return texts::kReasonFolderNotSafe;
    case ERROR_SERVICE_REQUEST_TIMEOUT: return texts::kReasonServiceSlow;
    case ERROR_PRODUCT_VERSION: return texts::kReasonNewerInstalled;
    default: return std::string(texts::kReasonWindowsRefused) + " " + std::to_string(code);
    }
}

std::string_view outcomeName(engine::ElevationOutcome outcome) {
    switch (outcome) {
    case engine::ElevationOutcome::Done: return "done";
    case engine::ElevationOutcome::Declined: return "declined";
    case engine::ElevationOutcome::Failed: return "failed";
    case engine::ElevationOutcome::TimedOut: return "timed out";
    }
    return "";
}

}  // namespace

std::string installText(bool installed) { return installed ? kRemoveText : kInstallText; }

std::string installCaption(const engine::FullAccessState& state, std::optional<engine::FullAccessVerb> running) {
    if (running) {
        if (*running == engine::FullAccessVerb::Update)
            return kInstallingText;
        return state.installed ? kRemovingText : kInstallingText;
    }
    if (state.installed && state.updateNeeded)
        return kUpdateText;
    return installText(state.installed);
}

engine::FullAccessVerb clickVerb(const engine::FullAccessState& state) {
    if (!state.installed)
        return engine::FullAccessVerb::Install;
    return state.updateNeeded ? engine::FullAccessVerb::Update : engine::FullAccessVerb::Remove;
}

std::string fullAccessFailureReason(const engine::ElevationResult& result) {
    switch (result.outcome) {
    case engine::ElevationOutcome::Done:
    case engine::ElevationOutcome::Declined: return std::string();
    case engine::ElevationOutcome::TimedOut: return texts::kReasonTimeRanOut;
    case engine::ElevationOutcome::Failed: return failureReason(result.code);
    }
    return std::string();
}

std::string fullAccessFailureText(const engine::ElevationResult& result) {
    return std::string(texts::kFullAccessFailed) + " — " + fullAccessFailureReason(result);
}

std::string fullAccessFailureRecord(engine::FullAccessVerb verb, const engine::ElevationResult& result) {
    std::string out = "full access " + std::string(engine::FullAccessVerbName(verb)) + ": " +
                      std::string(outcomeName(result.outcome)) + "\n";
    out += "code " + std::to_string(result.code) + "\n";
    out += "step " + (result.step.empty() ? std::string("-") : result.step) + "\n";
    out += fullAccessFailureText(result) + "\n";
    if (!result.reason.empty())
        out += result.reason + "\n";
    return out;
}

FullAccessRun fullAccessRunOrDefault(const FullAccessRun& run) {
    return run ? run : FullAccessRun(engine::RequestFullAccess);
}

uint64_t ServiceAskStamp() { return ++gServiceAsks; }

void RecordFullAccessFailure(engine::FullAccessVerb verb, const engine::ElevationResult& result) {
    const std::string root = engine::RootDir();
    if (root.empty())
        return;
    (void)platform::MkdirAll(root);  // best effort, as the record is
    (void)platform::WriteWholeFile(platform::JoinPath({root, "last-error.txt"}), fullAccessFailureRecord(verb, result));
}

void appModel::refreshInstallBtn() {
    if (!installBtn)
        return;
    ServiceAnswer answer;
    answer.askedAt = ServiceAskStamp();
    answer.state = engine::GetFullAccessState();
    showServiceAnswer(answer);
}

void appModel::refreshInstallBtnWith(const engine::FullAccessState& state) {
    showServiceAnswer(ServiceAnswer{state, ServiceAskStamp()});
}

void appModel::showServiceAnswer(const ServiceAnswer& answer) {
    if (!installBtn)
        return;
    // A refresh round's answer can arrive after a click or an install's end has asked afresh;
    // shown, it would put the old caption back for a round, and a click then would run the
    // opposite of what the person meant.
    if (answer.askedAt < serviceAskedAt)
        return;
    serviceAskedAt = answer.askedAt;
    // A failure stands on the button for its while; the state is shown again after it.
    if (installBusy || !installNotice)
        installBtn->setText(installCaption(answer.state, installBusy ? std::optional(installVerb) : std::nullopt));
    installBtn->setEnabled(!installBusy);
    (void)installBtn->setBackground(installYellow);  // skipped when the brush cannot be made
}

void appModel::showFullAccessOutcome(const engine::ElevationResult& result) {
    if (result.outcome != engine::ElevationOutcome::Failed && result.outcome != engine::ElevationOutcome::TimedOut)
        return;  // done: the caption says so; declined: the person chose
    const std::string text = fullAccessFailureText(result);
    // Balloons may be hidden (Focus Assist, toasts turned off): the button says it too.
    if (tray)
        tray->showError(base::Widen(texts::kWindowTitle), base::Widen(text));
    if (!installBtn)
        return;
    static uint64_t notices = 0;  // UI thread only
    const uint64_t notice = ++notices;
    installNotice = notice;
    installBtn->setText(text);
    HWND window = mw ? mw->hwnd() : nullptr;
    std::thread([this, window, notice] {
        std::this_thread::sleep_for(kOutcomeShownFor);
        if (!window || !IsWindow(window))
            return;
        // The model lives as long as the process; only the UI thread writes it.
        (void)RunOnUi([this, notice] {
            if (installNotice != notice)
                return;  // a later failure stands now
            installNotice = 0;
            refreshInstallBtn();
        });
    }).detach();
}

void appModel::onInstallClicked() {
    // A new password under way: the run would carry the one it replaces.
    if (installBusy || passwordBusy)
        return;
    // The verb comes from the state as it is now, which is also what the caption then shows.
    ServiceAnswer answer{engine::GetFullAccessState(), ServiceAskStamp()};
    const engine::FullAccessVerb verb = clickVerb(answer.state);
    installBusy = true;
    installVerb = verb;
    showServiceAnswer(answer);
    HWND window = mw ? mw->hwnd() : nullptr;
    engine::FullAccessAsk ask{verb, verb == engine::FullAccessVerb::Remove ? std::string() : password, "", window};
    std::thread([this, window, verb, ask = std::move(ask), run = fullAccessRunOrDefault(runFullAccess)] {
        const engine::ElevationResult result = run(ask);
        if (result.outcome == engine::ElevationOutcome::Failed || result.outcome == engine::ElevationOutcome::TimedOut)
            RecordFullAccessFailure(verb, result);
        if (window && IsWindow(window)) {
            // The model lives as long as the process; only the UI thread writes it.
            RunOnUi([this, result] {
                installBusy = false;
                installNotice = 0;
                refreshInstallBtn();
                showFullAccessOutcome(result);
            });
        } else {
            installBusy = false;
        }
    }).detach();
}

}  // namespace ui
