#include "ui/tray.h"

#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <memory>

#include "ui/widgets/main_window.h"

namespace ui {
namespace {

// Asked of every balloon: no sound, and none in the quiet time after a person's first sign-in
// or an upgrade (the shell drops such a balloon rather than queue it).
constexpr DWORD kBalloonBehaviour = NIIF_NOSOUND | NIIF_RESPECT_QUIET_TIME;

void copyToField(wchar_t* field, size_t capacity, std::wstring_view text) {
    std::wstring fitted = fitToField(text, capacity);
    wmemcpy(field, fitted.c_str(), fitted.size() + 1);
}

}  // namespace

std::wstring fitToField(std::wstring_view text, size_t capacity) {
    if (capacity == 0)
        return {};
    size_t n = std::min(text.size(), capacity - 1);
    if (n < text.size() && n > 0 && IS_HIGH_SURROGATE(text[n - 1]))
        --n;
    return std::wstring(text.substr(0, n));
}

std::unique_ptr<TrayIcon> TrayIcon::Create(MainWindow& host) {
    std::unique_ptr<TrayIcon> tray(new TrayIcon(host));
    TrayIcon* self = tray.get();
    host.setMessageHandler(kMsgTrayCallback, [self](WPARAM, LPARAM lp) -> std::optional<LRESULT> {
        self->onCallback(lp);
        return 0;
    });
    // The menu's commands; the host's children send WM_COMMAND too, with their own handle in lp.
    host.setMessageHandler(WM_COMMAND, [self](WPARAM wp, LPARAM lp) { return self->onCommand(wp, lp); });
    tray->taskbarCreatedMsg_ = RegisterWindowMessageW(L"TaskbarCreated");
    if (tray->taskbarCreatedMsg_ != 0) {
        host.setMessageHandler(tray->taskbarCreatedMsg_, [self](WPARAM, LPARAM) -> std::optional<LRESULT> {
            // Explorer restarted and forgot every icon.
            if (!self->removed_)
                self->add();  // fails harmlessly if this shell still has it
            return 0;
        });
    }
    if (!tray->add())
        return nullptr;  // the destructor takes the handlers away again
    return tray;
}

TrayIcon::~TrayIcon() {
    remove();
    // No message may reach a destroyed object.
    host_->setMessageHandler(kMsgTrayCallback, nullptr);
    host_->setMessageHandler(WM_COMMAND, nullptr);
    if (taskbarCreatedMsg_ != 0)
        host_->setMessageHandler(taskbarCreatedMsg_, nullptr);
}

HWND TrayIcon::window() const { return host_->hwnd(); }

NOTIFYICONDATAW TrayIcon::baseData() const {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window();
    nid.uID = kIconId;
    return nid;
}

bool TrayIcon::add() {
    NOTIFYICONDATAW nid = baseData();
    nid.uFlags = NIF_MESSAGE | NIF_TIP;
    nid.uCallbackMessage = kMsgTrayCallback;
    copyToField(nid.szTip, std::size(nid.szTip), tooltip_);
    if (icon_) {
        nid.uFlags |= NIF_ICON;
        nid.hIcon = icon_.get();
    }
    return Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
}

void TrayIcon::setIcon(HICON icon) {
    if (removed_)
        return;
    icon_.reset(icon ? CopyIcon(icon) : nullptr);
    NOTIFYICONDATAW nid = baseData();
    nid.uFlags = NIF_ICON;
    nid.hIcon = icon_.get();
    Shell_NotifyIconW(NIM_MODIFY, &nid);
}

void TrayIcon::setTooltip(std::wstring_view text) {
    if (removed_)
        return;
    tooltip_ = text;
    NOTIFYICONDATAW nid = baseData();
    nid.uFlags = NIF_TIP;
    copyToField(nid.szTip, std::size(nid.szTip), tooltip_);
    Shell_NotifyIconW(NIM_MODIFY, &nid);
}

void TrayIcon::setLeftClickHandler(std::function<void()> handler) { onLeftClick_ = std::move(handler); }

void TrayIcon::addMenuAction(std::wstring text, std::function<void()> action) {
    menu_.push_back({std::move(text), std::move(action)});
}

bool TrayIcon::showInfo(std::wstring_view title, std::wstring_view text) { return showBalloon(NIIF_INFO, title, text); }

bool TrayIcon::showError(std::wstring_view title, std::wstring_view text) {
    return showBalloon(NIIF_ERROR, title, text);
}

bool TrayIcon::showBalloon(DWORD flags, std::wstring_view title, std::wstring_view text) {
    if (removed_)
        return false;
    NOTIFYICONDATAW nid = baseData();
    nid.uFlags = NIF_INFO;
    nid.dwInfoFlags = flags | kBalloonBehaviour;
    copyToField(nid.szInfoTitle, std::size(nid.szInfoTitle), title);
    copyToField(nid.szInfo, std::size(nid.szInfo), text);
    if (!Shell_NotifyIconW(NIM_MODIFY, &nid))
        return false;
    lastBalloon_ = Balloon{nid.dwInfoFlags, nid.szInfoTitle, nid.szInfo};
    ++balloonCount_;
    return true;
}

void TrayIcon::remove() {
    if (removed_)
        return;
    removed_ = true;
    NOTIFYICONDATAW nid = baseData();
    Shell_NotifyIconW(NIM_DELETE, &nid);
}

void TrayIcon::showMenu() {
    base::UniqueHMenu menu(CreatePopupMenu());
    if (!menu)
        return;
    for (size_t i = 0; i < menu_.size(); ++i)
        AppendMenuW(menu.get(), MF_STRING | MFT_RIGHTORDER, kTrayFirstMenuId + i, menu_[i].text.c_str());
    POINT pt{};
    GetCursorPos(&pt);
    // Without this the menu does not close when the user clicks elsewhere. It makes the main
    // window the foreground one, but does not show it.
    SetForegroundWindow(window());
    TrackPopupMenuEx(menu.get(), TPM_RIGHTBUTTON | TPM_RIGHTALIGN | TPM_BOTTOMALIGN | TPM_LAYOUTRTL, pt.x, pt.y,
                     window(), nullptr);
    PostMessageW(window(), WM_NULL, 0, 0);
}

void TrayIcon::onCallback(LPARAM lp) {
    switch (LOWORD(lp)) {
        case WM_LBUTTONDOWN:
            if (onLeftClick_) {
                auto handler = onLeftClick_;  // the handler may replace itself
                handler();
            }
            break;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
            showMenu();
            break;
    }
}

std::optional<LRESULT> TrayIcon::onCommand(WPARAM wp, LPARAM lp) {
    // A menu command has no control handle and notification code 0.
    if (lp != 0 || HIWORD(wp) != 0 || LOWORD(wp) < kTrayFirstMenuId)
        return std::nullopt;
    size_t index = LOWORD(wp) - kTrayFirstMenuId;
    if (index >= menu_.size())
        return std::nullopt;
    auto action = menu_[index].action;
    if (action)
        action();
    return 0;
}

}  // namespace ui
