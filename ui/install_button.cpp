// Threading: the install or uninstall runs on a task of its own per click; it hands the end of
// the busy state back through RunOnUi and never touches a widget.

#include "ui/install_button.h"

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

}  // namespace

std::string installText(bool installed) { return installed ? kRemoveText : kInstallText; }

std::string installCaption(bool busy, bool installed) {
    if (busy)
        return installed ? kRemovingText : kInstallingText;
    return installText(installed);
}

std::string installTextBusy(bool busy) { return installCaption(busy, engine::IsInstalled()); }

void appModel::refreshInstallBtn() {
    if (!installBtn)
        return;
    refreshInstallBtnWith(engine::IsInstalled());
}

void appModel::refreshInstallBtnWith(bool installed) {
    if (!installBtn)
        return;
    installBtn->setText(installCaption(installBusy, installed));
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
