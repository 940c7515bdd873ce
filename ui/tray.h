#pragma once
// The notification-area icon. It has a hidden top-level window of its own for the icon's
// messages: a message-only window would never see the shell's "TaskbarCreated" broadcast after
// an Explorer restart, and the main window's procedure need not know about the icon at all.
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

// The icon's callback message to its own window (lParam carries the mouse message).
inline constexpr UINT kMsgTrayCallback = WM_APP + 40;
// Class of the icon's window, so that tests in other processes can find it.
inline constexpr wchar_t kTrayWindowClass[] = L"TavikDeskTrayWindow";

// The text cut to fit a fixed WCHAR field of `capacity` units that must also hold the NUL;
// a surrogate pair is never split.
std::wstring fitToField(std::wstring_view text, size_t capacity);

class TrayIcon {
public:
    // Adds the icon (visible, no picture yet); null when its window or the icon cannot be made.
    static std::unique_ptr<TrayIcon> Create();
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

    // Balloons; false when the shell did not take them (icon removed, no shell).
    bool showInfo(std::wstring_view title, std::wstring_view text);
    bool showError(std::wstring_view title, std::wstring_view text);

    // The last balloon the shell accepted (for tests and diagnostics).
    struct Balloon {
        DWORD flags = 0;  // NIIF_INFO or NIIF_ERROR
        std::wstring title;
        std::wstring text;
    };
    const std::optional<Balloon>& lastBalloon() const { return lastBalloon_; }

    // Takes the icon out of the notification area at once; it does not come back.
    void remove();

    HWND window() const { return window_.get(); }
    // Identity of the icon for Shell_NotifyIconW: window() and this id.
    static constexpr UINT kIconId = 1;

private:
    TrayIcon() = default;
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handleMessage(UINT msg, WPARAM wp, LPARAM lp);
    NOTIFYICONDATAW baseData() const;
    bool add();
    bool showBalloon(DWORD flags, std::wstring_view title, std::wstring_view text);
    void showMenu();

    struct MenuAction {
        std::wstring text;
        std::function<void()> action;
    };

    base::UniqueHwnd window_;
    base::UniqueHIcon icon_;
    std::wstring tooltip_;
    std::function<void()> onLeftClick_;
    std::vector<MenuAction> menu_;
    std::optional<Balloon> lastBalloon_;
    UINT taskbarCreatedMsg_ = 0;
    bool removed_ = false;
};

}  // namespace ui
