#pragma once
// The launcher's icon at the sizes Windows asks for. One icon scaled for every use looks blurred
// in the caption and the notification area: each is loaded at its own size, for the dpi it is
// shown at, and again when that changes.
//
// Threading: UI thread only.

#include <windows.h>

#include <string>
#include <vector>

#include "base/handles.h"
#include "base/result.h"

namespace ui {

class MainWindow;
class TrayIcon;

// The window icon at `size` pixels square: EnsureIcon's file, else icon.ico beside the
// executable, in the current folder, or assets\icon.ico there; "icon not found" when none
// exists. A larger image of the file is scaled down rather than a smaller one up.
base::Result<base::UniqueHIcon> loadIcon(int size);
// The same for several sizes from one file (the first that loads at sizes[0]).
base::Result<std::vector<base::UniqueHIcon>> loadIcons(const std::vector<int>& sizes);

// The dpi the notification area shows its icons at, for a window of `windowDpi`: the window's
// while it is on the primary monitor, where the taskbar with the notification area is (a scale
// changed there reaches the window too); elsewhere the system's.
UINT TrayDpi(HWND window, UINT windowDpi);

// The caption's small and large icons and the notification area's, for a window and its tray
// icon, loaded again after every dpi change of the window.
class WindowIcons {
public:
    // Loads the icons for the window's dpi and shows them in its caption; from now on a dpi
    // change loads them again. False when no icon loads (the window then shows none).
    bool attach(MainWindow& window);
    // The notification-area icon takes the new icons after each change (it is given the first
    // one when it is made, trayIcon()).
    void attachTray(TrayIcon* tray) { trayIcon_ = tray; }
    // Owned here, shown until the next change.
    HICON smallIcon() const { return small_.get(); }
    HICON largeIcon() const { return large_.get(); }
    // Loaded when first asked for: the tray icon is made after the window's first paint, and
    // the caption's two are all that paint needs.
    HICON trayIcon();

private:
    bool load(UINT dpi);
    MainWindow* window_ = nullptr;
    TrayIcon* trayIcon_ = nullptr;
    base::UniqueHIcon small_, large_, tray_;
};

}  // namespace ui
