#pragma once
// The caption of a dark window: Windows draws a light title bar unless the window asks the
// desktop window manager for its dark one.
//
// Threading: UI thread only.

#include <windows.h>

namespace ui {

// DWMWA_USE_IMMERSIVE_DARK_MODE, which MinGW's dwmapi.h lacks: 20 from Windows 10 2004 (build
// 19041) on, 19 on the builds before it that have it (1809 to 1909).
inline constexpr DWORD kDwmDarkCaption = 20;
inline constexpr DWORD kDwmDarkCaptionBefore2004 = 19;

using SetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

// Asks for the dark caption, through `set` (DwmSetWindowAttribute; tests pass their own). The
// attribute the system took, 0 where it took neither (an older Windows, or no desktop window
// manager): the caption then stays light, nothing else changes.
DWORD UseDarkCaption(HWND hwnd, SetWindowAttributeFn set = nullptr);

}  // namespace ui
