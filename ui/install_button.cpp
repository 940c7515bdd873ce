// Threading: the install or uninstall runs on a task of its own per click; it hands the end of
// the busy state back through RunOnUi and never touches a widget. ServiceAskStamp is called on
// any thread; everything else here runs on the UI thread.

#include "ui/install_button.h"

#include <atomic>
#include <thread>

#include "engine/engine.h"
#include "ui/app_model.h"
#include "ui/ui_thread.h"

namespace ui {
namespace {

constexpr char kRemoveText[] = "حذف سرویس دسترسی کامل";
constexpr char kInstallText[] = "نصب برای دسترسی کامل";
constexpr char kRemovingText[] = "در حال حذف…";
constexpr char kInstallingText[] = "در حال نصب…";

std::atomic<uint64_t> gServiceAsks{0};

}  // namespace

std::string installText(bool installed) { return installed ? kRemoveText : kInstallText; }

std::string installCaption(bool busy, bool installed) {
    if (busy)
        return installed ? kRemovingText : kInstallingText;
    return installText(installed);
}

std::string installTextBusy(bool busy) { return installCaption(busy, engine::IsInstalled()); }

uint64_t ServiceAskStamp() { return ++gServiceAsks; }

void appModel::refreshInstallBtn() {
    if (!installBtn)
        return;
    ServiceAnswer answer;
    answer.askedAt = ServiceAskStamp();
    answer.installed = engine::IsInstalled();
    showServiceAnswer(answer);
}

void appModel::refreshInstallBtnWith(bool installed) {
    showServiceAnswer(ServiceAnswer{installed, ServiceAskStamp()});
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
    installBtn->setText(installCaption(installBusy, answer.installed));
    installBtn->setEnabled(!installBusy);
    (void)installBtn->setBackground(installYellow);  // skipped when the brush cannot be made
}

void appModel::onInstallClicked() {
    if (installBusy)
        return;
    installBusy = true;
    refreshInstallBtn();
    HWND window = mw ? mw->hwnd() : nullptr;
    std::string pass = password;
    std::thread([this, window, pass] {
        if (engine::IsInstalled())
            (void)engine::Uninstall();
        else
            (void)engine::Install(pass);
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
