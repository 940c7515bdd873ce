#pragma once
// The UI tests' window on this thread: made at the launcher's own size limits, and its
// messages handled. Header only: the support library does not link the UI.

#include <windows.h>

#include <memory>
#include <string>

#include "ui/widgets/main_window.h"

namespace testsupport {

// Handles every message waiting for this thread's windows.
inline void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// A main window of 420 by 580 at least and 440 by 620 asked for, as the launcher makes it; null
// with err set when it cannot be made.
inline std::unique_ptr<ui::MainWindow> MakeTestWindow(std::string* err, const std::string& title = "t") {
    return ui::MainWindow::Create(title, "Vazirmatn", SIZE{420, 580}, SIZE{440, 620}, err);
}

}  // namespace testsupport
