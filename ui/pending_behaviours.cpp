// Minimal forms of the copy, full-access button and tray behaviours, so that the window builds
// and runs before their own files land. Whoever wires ui/copy.*, ui/install_button.* and
// ui/tray.* deletes this file.

#include "ui/app_model.h"

namespace ui {

void appModel::copyID() { copyWithFeedback(rawID, idCopyBtn, "کپی شناسه", "کپی شد"); }

void appModel::copyPassword() { copyWithFeedback(password, passCopyBtn, "کپی رمز", "کپی شد"); }

void appModel::copyWithFeedback(const std::string&, Button*, const std::string&, const std::string&) {}

std::string installText(bool installed) {
    return installed ? "حذف سرویس دسترسی کامل" : "نصب برای دسترسی کامل";
}

void appModel::refreshInstallBtn() { refreshInstallBtnWith(false); }

void appModel::refreshInstallBtnWith(bool installed) {
    if (!installBtn)
        return;
    installBtn->setText(installText(installed));
    installBtn->setEnabled(!installBusy);
    installBtn->setBackground(installYellow);
}

void appModel::onInstallClicked() {}

void setupTrayAndClose(appModel& m, HICON) {
    m.mw->setOnClosing([&m] {
        m.mw->hide();
        return true;
    });
}

}  // namespace ui
