#pragma once
// One launcher per logon session: a session-local named mutex, and a second start hands over
// to the first one's window.

#include <string_view>

namespace engine {

// True when this process may go on; false when another launcher runs and has been asked to
// come forward (this process must end now).
bool EnsureSingleInstance();
// Finds the main window of the other launcher process and brings it to the front.
void activateExistingTavikDeskUI();

// Whether an executable path is a launcher: named TavikDesk.exe and not the engine's copy of
// that name inside an app folder.
bool isLauncherImage(std::string_view imagePath);

}  // namespace engine
