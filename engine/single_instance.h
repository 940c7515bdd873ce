#pragma once
// One launcher per logon session: a session-local named mutex, and a second start hands over
// to the first one's window.

#include <windows.h>

#include <string_view>
#include <vector>

namespace engine {

// True when this process may go on; false when another launcher runs and has been asked to
// come forward (this process must end now).
bool EnsureSingleInstance();
// Finds the main window of the other launcher process and brings it to the front.
void activateExistingTavikDeskUI();
// Every top-level window of another launcher process that a second start may bring forward, in
// Z order: the first is the one it takes. Only windows of the main window's class
// (base::kLauncherWindowClass) count, so a launcher has exactly one.
std::vector<HWND> otherLauncherWindows();

}  // namespace engine
