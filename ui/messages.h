#pragma once
// Every private window message of the ui module, in one place.

#include <windows.h>

namespace ui {

// Wake-up for the call-on-UI-thread queue (ui_thread.h); sent to a window of ours.
constexpr UINT kMsgRunOnUi = WM_APP + 1;
// The tray icon's callback (kMsgTrayCallback, WM_APP + 40) comes to the main window too; it is
// defined with the icon in tray.h.

}  // namespace ui
