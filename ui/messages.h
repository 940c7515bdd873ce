#pragma once
// Every private window message of the ui module, in one place.

#include <windows.h>

namespace ui {

// Wake-up for the call-on-UI-thread queue (ui_thread.h); sent to a window of ours.
constexpr UINT kMsgRunOnUi = WM_APP + 1;
// Notification-area icon callback (tray).
constexpr UINT kMsgTrayCallback = WM_APP + 2;

}  // namespace ui
