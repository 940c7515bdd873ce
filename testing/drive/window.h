#pragma once
// The launcher's window read from outside, as a screen reader or a test sees it: top-level
// windows by process and class, child texts through WM_GETTEXT with a time-out.

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/launcher_window.h"

namespace drive {

inline constexpr const wchar_t* kMainWindowClass = base::kLauncherWindowClass;

// A top-level window of process pid with the class (visible ones only when asked); null if none.
HWND TopLevelWindowOf(DWORD pid, const wchar_t* className, bool visibleOnly = false);
// The process's first visible unowned top-level window wider than 100 pixels (not a tray or
// helper window), whatever its class; null when none.
HWND VisibleMainWindow(DWORD pid);
std::vector<HWND> ChildrenOf(HWND parent);
// The window's text, "" when it does not answer within 2 s.
std::string TextOf(HWND h);

struct WindowTexts {
    bool ok = false;  // the tree had the expected shape
    std::string id, password, badge, footer, install;
    HWND installButton = nullptr;
    // "رمز جدید" in the password card; null when the card has no such button.
    HWND newPasswordButton = nullptr;
};
WindowTexts ReadWindow(HWND mainWindow);
// True when the window's thread answers a message within `limit`.
bool Responsive(HWND w, std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
// The texts of the notification balloons on screen now. Wine's notification area shows a balloon
// as a visible balloon tooltip (tooltips_class32 with TTS_BALLOON) of the shell's process whose
// window text is the balloon's text. Windows 10 and 11 show toasts instead, which this cannot see.
std::vector<std::string> ShownBalloons();
// True once a balloon with the text is on screen within limit.
bool WaitForBalloon(const std::string& text, std::chrono::milliseconds limit);
// Whether the shell holds a notification-area icon (owner, id): a modification of nothing is
// accepted only for an icon it has.
bool HasTrayIcon(HWND owner, UINT id);
// The ID as the window shows it: groups of four, two spaces apart, between LRO and PDF.
std::string GroupedID(const std::string& digits);

}  // namespace drive
