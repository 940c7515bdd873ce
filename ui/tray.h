#pragma once
// The notification-area icon. Its messages go to the main window (a top-level window, which also
// gets the shell's "TaskbarCreated" broadcast after an Explorer restart, hidden or not): a window
// of its own would be a second top-level window of the launcher, and the one a second start
// might bring forward instead of the support window.
//
// Threading: UI thread only, like every window.

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/handles.h"

namespace ui {

// The icon's callback message to the main window (lParam carries the mouse message).
inline constexpr UINT kMsgTrayCallback = WM_APP + 40;
// Command ids of the context menu's entries, in the order they are added.
inline constexpr UINT kTrayFirstMenuId = 100;

// The text cut to fit a fixed WCHAR field of `capacity` units that must also hold the NUL;
// a surrogate pair is never split.
std::wstring fitToField(std::wstring_view text, size_t capacity);

class MainWindow;

class TrayIcon {
public:
    // Adds the icon (visible, no picture yet) for the host window, which must outlive it; null
    // when the shell does not take it.
    static std::unique_ptr<TrayIcon> Create(MainWindow& host);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Keeps its own copy of the icon, for adding it again after an Explorer restart.
    void setIcon(HICON icon);
    void setTooltip(std::wstring_view text);
    // Left button pressed on the icon.
    void setLeftClickHandler(std::function<void()> handler);
    // Appends an entry to the context menu (right button).
    void addMenuAction(std::wstring text, std::function<void()> action);

    // Balloons, without a sound and held back in the shell's quiet time; false when the shell
    // did not take them (icon removed, no shell).
    bool showInfo(std::wstring_view title, std::wstring_view text);
    bool showError(std::wstring_view title, std::wstring_view text);

    // The last balloon the shell accepted, and how many it has accepted (for tests and
    // diagnostics).
    struct Balloon {
        DWORD flags = 0;  // dwInfoFlags as sent: NIIF_INFO or NIIF_ERROR with the behaviour flags
        std::wstring title;
        std::wstring text;
    };
    const std::optional<Balloon>& lastBalloon() const { return lastBalloon_; }
    size_t balloonCount() const { return balloonCount_; }

    // Takes the icon out of the notification area at once; it does not come back.
    void remove();

    // The window that receives the icon's messages: the host.
    HWND window() const;
    // Identity of the icon for Shell_NotifyIconW: window() and this id.
    static constexpr UINT kIconId = 1;

private:
    explicit TrayIcon(MainWindow& host) : host_(&host) {}
    void onCallback(LPARAM lp);
    std::optional<LRESULT> onCommand(WPARAM wp, LPARAM lp);
    NOTIFYICONDATAW baseData() const;
    bool add();
    bool showBalloon(DWORD flags, std::wstring_view title, std::wstring_view text);
    void showMenu();

    struct MenuAction {
        std::wstring text;
        std::function<void()> action;
    };

    MainWindow* host_;
    base::UniqueHIcon icon_;
    std::wstring tooltip_;
    std::function<void()> onLeftClick_;
    std::vector<MenuAction> menu_;
    std::optional<Balloon> lastBalloon_;
    size_t balloonCount_ = 0;
    UINT taskbarCreatedMsg_ = 0;
    bool removed_ = false;
};

}  // namespace ui
