#pragma once
// The window's state record: one per process, made by Run and shared by every handler and
// task of the ui module. Only the UI thread reads or writes it after the window exists;
// background tasks hand their results over through RunOnUi (ui_thread.h). The copies and the
// window's lifetime (closing, the tray's entries, the session's end) are in app_model.cpp.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/copy.h"
#include "ui/install_button.h"
#include "ui/tray.h"
#include "ui/widgets.h"
#include "ui/window_shown.h"

namespace ui {

// Palette (COLORREF: red in the low byte).
inline constexpr COLORREF bgColor = RGB(0x10, 0x12, 0x1C);
inline constexpr COLORREF cardColor = RGB(0x20, 0x24, 0x34);
inline constexpr COLORREF titleColor = RGB(0xF0, 0xF2, 0xFA);
inline constexpr COLORREF mutedColor = RGB(0xAA, 0xB0, 0xC6);
inline constexpr COLORREF idGreen = RGB(0x57, 0xD5, 0x3B);
inline constexpr COLORREF onlineGreen = RGB(0x2E, 0xB4, 0x32);
inline constexpr COLORREF offlineRed = RGB(0xDC, 0x26, 0x26);
inline constexpr COLORREF headingPurple = RGB(0x7D, 0x26, 0xCD);
inline constexpr COLORREF installYellow = RGB(0xF5, 0xB4, 0x00);

struct appModel {
    MainWindow* mw = nullptr;
    std::unique_ptr<TrayIcon> tray;
    // Whether mw is shown, for the refresh loop; made by Run before the window first shows.
    std::unique_ptr<WindowShown> shown;
    Label* idLabel = nullptr;
    Label* passLabel = nullptr;
    Label* badgeLabel = nullptr;
    // The title and the guide under it.
    TextBlock* headerText = nullptr;
    Label* footerLabel = nullptr;
    Button* installBtn = nullptr;
    Button* idCopyBtn = nullptr;
    Button* passCopyBtn = nullptr;
    Button* newPassBtn = nullptr;
    Panel* idCard = nullptr;
    Panel* passCard = nullptr;
    Panel* infoCard = nullptr;
    // The contact card's headings and their values, in turn.
    TextBlock* infoText = nullptr;
    // The password shown and copied (UI thread).
    std::string password;
    // The one the tasks keep the server on; a new password replaces both under this lock.
    std::mutex serverPasswordMutex;
    std::string serverPassword;
    // A new password is being made (and, with the service, the elevated run is under way).
    bool passwordBusy = false;
    std::string rawID;
    bool dark = true;
    std::string fontFamily;
    bool online = false;
    bool installBusy = false;
    // The run under way while installBusy: install, update or removal.
    engine::FullAccessVerb installVerb = engine::FullAccessVerb::Install;
    // The elevated run a click starts; empty: engine::RequestFullAccess. Tests stand in for it.
    FullAccessRun runFullAccess;
    // A copy of the ID is waiting for the engine's answer (copyID asks it off the UI thread).
    bool idQueryPending = false;
    // Non-zero while a run's failure stands on the button (which of them, so a later one's timer
    // is not cut short by an earlier one's).
    uint64_t installNotice = 0;
    // When the service answer the button shows was asked (ServiceAskStamp); older ones are dropped.
    uint64_t serviceAskedAt = 0;

    // Window colours. With a known service state the button's caption needs no service query.
    void applyTheme(std::optional<engine::FullAccessState> service = std::nullopt);
    // Background task for the life of the process, which makes the start-up call in its first
    // round (RefreshSources::startUp); never returns.
    [[noreturn]] void refreshLoop(std::function<void()> startUp);

    // Copy, full-access button (UI thread).
    void copyID();
    void copyPassword();
    void copyWithFeedback(const std::string& text, Button* button, const std::string& normalCaption,
                          const std::string& doneCaption, CopyPrivacy privacy = CopyPrivacy::Plain);
    // Asks the service state afresh (the Service Control Manager and the protected copy's stamp).
    void refreshInstallBtn();
    // The same with a state the caller has just asked (start-up).
    void refreshInstallBtnWith(const engine::FullAccessState& state);
    // A refresh round's answer: shown unless it was asked before the answer shown now.
    void showServiceAnswer(const ServiceAnswer& answer);
    void onInstallClicked();
    // "رمز جدید": a new password, through the elevated run first when the service is installed.
    void onNewPasswordClicked();
    // engine::EnsureServerRunning with serverPassword, held apart from a new password (any task).
    void ensureServerRunning();
    // A failed or timed-out run told: on the button for kOutcomeShownFor and once in an error
    // balloon. Nothing for a run done or declined.
    void showFullAccessOutcome(const engine::ElevationResult& result);
};

// Sets up the notification-area icon and the window's closing behaviour (Run, step 14).
// icon may be null.
void setupTrayAndClose(appModel& m, HICON icon);
// Shows the window again and gives it the keyboard focus (tray click and menu).
void showAndFocus(appModel& m);

}  // namespace ui
