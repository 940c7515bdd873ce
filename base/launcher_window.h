#pragma once
// The class of the launcher's main window: the window registers it, and a second start looks
// for it in the first launcher (the engine module, which never includes the window's code).

namespace base {

inline constexpr wchar_t kLauncherWindowClass[] = L"TavikDeskMainWindow";

}  // namespace base
