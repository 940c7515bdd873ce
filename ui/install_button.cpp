// Threading: the elevated run goes on a task of its own per click; it hands the end of the busy
// state back through RunOnUi and never touches a widget. ServiceAskStamp is called on any thread;
// everything else here runs on the UI thread.

#include "ui/install_button.h"

#include <atomic>
#include <thread>

#include "ui/app_model.h"
#include "ui/ui_thread.h"

namespace ui {
namespace {

constexpr char kRemoveText[] = "حذف سرویس دسترسی کامل";
constexpr char kInstallText[] = "نصب برای دسترسی کامل";
constexpr char kUpdateText[] = "به‌روزرسانی دسترسی کامل";
constexpr char kRemovingText[] = "در حال حذف…";
constexpr char kInstallingText[] = "در حال نصب…";

std::atomic<uint64_t> gServiceAsks{0};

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

engine::ElevationResult AskForFullAccess(engine::FullAccessVerb verb, const std::string& password, HWND owner) {
    switch (verb) {
    case engine::FullAccessVerb::Install: return engine::Install(password, owner);
    case engine::FullAccessVerb::Update: return engine::Update(password, owner);
    case engine::FullAccessVerb::Remove: return engine::Uninstall(owner);
    }
    return engine::ElevationResult{};
}

uint64_t ServiceAskStamp() { return ++gServiceAsks; }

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
    installBtn->setText(installCaption(answer.state, installBusy ? std::optional(installVerb) : std::nullopt));
    installBtn->setEnabled(!installBusy);
    (void)installBtn->setBackground(installYellow);  // skipped when the brush cannot be made
}

void appModel::onInstallClicked() {
    if (installBusy)
        return;
    // The verb comes from the state as it is now, which is also what the caption then shows.
    ServiceAnswer answer{engine::GetFullAccessState(), ServiceAskStamp()};
    const engine::FullAccessVerb verb = clickVerb(answer.state);
    installBusy = true;
    installVerb = verb;
    showServiceAnswer(answer);
    HWND window = mw ? mw->hwnd() : nullptr;
    std::thread([this, window, verb, pass = password, run = runFullAccess ? runFullAccess : FullAccessRun(AskForFullAccess)] {
        // The outcome shows only through the caption, asked afresh below: a declined prompt or a
        // failed run leaves the state (and so the caption) as it was.
        (void)run(verb, pass, window);
        if (window && IsWindow(window)) {
            // The model lives as long as the process; only the UI thread writes it.
            RunOnUi([this] {
                installBusy = false;
                refreshInstallBtn();
            });
        } else {
            installBusy = false;
        }
    }).detach();
}

}  // namespace ui
