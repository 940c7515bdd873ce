#include "ui/icons.h"

#include <commctrl.h>

#include "base/utf.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "platform/path.h"
#include "ui/texts.h"
#include "ui/tray.h"
#include "ui/widgets/main_window.h"

namespace ui {
namespace {

using ScaleDownFn = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, int, HICON*);

// LoadIconWithScaleDown is comctl32 6's (the manifest asks for it) and missing from MinGW's
// import library; LoadImageW scales the nearest image, a smaller one up if it is nearer.
HICON loadIconFile(const std::string& path, int size) {
    const std::wstring wide = base::Widen(path);
    if (HMODULE comctl = GetModuleHandleW(L"comctl32.dll")) {
        auto scaleDown = reinterpret_cast<ScaleDownFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(comctl, "LoadIconWithScaleDown")));
        HICON icon = nullptr;
        if (scaleDown && SUCCEEDED(scaleDown(nullptr, wide.c_str(), size, size, &icon)) && icon)
            return icon;
    }
    return static_cast<HICON>(LoadImageW(nullptr, wide.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
}

// Every size from one file; empty when the first does not load.
std::vector<base::UniqueHIcon> loadAll(const std::string& path, const std::vector<int>& sizes) {
    std::vector<base::UniqueHIcon> icons;
    for (int size : sizes) {
        base::UniqueHIcon icon(loadIconFile(path, size));
        if (!icon && icons.empty())
            return {};
        icons.push_back(std::move(icon));
    }
    return icons;
}

}  // namespace

base::Result<std::vector<base::UniqueHIcon>> loadIcons(const std::vector<int>& sizes) {
    using R = base::Result<std::vector<base::UniqueHIcon>>;
    std::string primary = engine::EnsureIcon();
    if (!primary.empty())
        if (auto icons = loadAll(primary, sizes); !icons.empty())
            return R::Ok(std::move(icons));
    std::vector<std::string> fallbacks;
    std::string exe = platform::ExePath();
    if (!exe.empty())
        fallbacks.push_back(platform::JoinPath({platform::DirName(exe), "icon.ico"}));
    fallbacks.push_back("icon.ico");
    fallbacks.push_back("assets\\icon.ico");
    for (const auto& path : fallbacks) {
        if (!platform::PathExists(path))
            continue;
        if (auto icons = loadAll(path, sizes); !icons.empty())
            return R::Ok(std::move(icons));
        return R::Fail(base::Error::Msg("LoadImageW failed: " + path));
    }
    return R::Fail(base::Error::Msg(texts::kIconNotFound));
}

base::Result<base::UniqueHIcon> loadIcon(int size) {
    using R = base::Result<base::UniqueHIcon>;
    auto icons = loadIcons({size});
    if (!icons.ok())
        return R::Fail(icons.error);
    return R::Ok(std::move(icons.value.front()));
}

UINT TrayDpi(HWND window, UINT windowDpi) {
    const POINT origin{0, 0};
    if (window &&
        MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST) == MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY))
        return windowDpi;
    const UINT system = GetDpiForSystem();
    return system ? system : 96;
}

bool WindowIcons::attach(MainWindow& window) {
    window_ = &window;
    window.setOnDpiChanged([this](UINT dpi) { (void)load(dpi); });
    return load(window.dpi());
}

bool WindowIcons::load(UINT dpi) {
    std::vector<int> sizes{GetSystemMetricsForDpi(SM_CXSMICON, dpi), GetSystemMetricsForDpi(SM_CXICON, dpi)};
    // The tray's only once it has been asked for (trayIcon()).
    const bool withTray = static_cast<bool>(tray_);
    if (withTray)
        sizes.push_back(GetSystemMetricsForDpi(SM_CXSMICON, TrayDpi(window_->hwnd(), dpi)));
    auto icons = loadIcons(sizes);
    // A file that went away since the start: the icons shown stay.
    if (!icons.ok() || !icons.value[0] || !icons.value[1] || (withTray && !icons.value[2]))
        return false;
    // The window shows the new ones before the old ones go.
    window_->setIcons(icons.value[0].get(), icons.value[1].get());
    if (withTray && trayIcon_)
        trayIcon_->setIcon(icons.value[2].get());  // the tray keeps a copy of its own
    small_ = std::move(icons.value[0]);
    large_ = std::move(icons.value[1]);
    if (withTray)
        tray_ = std::move(icons.value[2]);
    return true;
}

HICON WindowIcons::trayIcon() {
    if (!tray_ && window_) {
        auto icons = loadIcons({GetSystemMetricsForDpi(SM_CXSMICON, TrayDpi(window_->hwnd(), window_->dpi()))});
        if (icons.ok())
            tray_ = std::move(icons.value.front());
    }
    return tray_.get();
}

}  // namespace ui
