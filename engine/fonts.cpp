// Fonts and icon: copied out of the image on every start (so a deleted copy comes back), the
// fonts registered for this process only.

#include "engine/fonts.h"

#include <windows.h>

#include <span>

#include "base/utf.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "engine/paths.h"
#include "engine/resources.h"

namespace engine {
namespace {

using AddFontResourceExWFn = int(WINAPI*)(LPCWSTR, DWORD, PVOID);

constexpr DWORD kFrPrivate = 0x10;

// gdi32 is looked up by name at run time, from the system folder only.
AddFontResourceExWFn addFontResourceExW() {
    static const AddFontResourceExWFn fn = [] {
        HMODULE gdi = GetModuleHandleW(L"gdi32.dll");
        if (!gdi)
            gdi = LoadLibraryExW(L"gdi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!gdi)
            return AddFontResourceExWFn{};
        return reinterpret_cast<AddFontResourceExWFn>(
            reinterpret_cast<void*>(GetProcAddress(gdi, "AddFontResourceExW")));
    }();
    return fn;
}

std::string_view bytes(std::span<const uint8_t> data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

}  // namespace

std::string fontsDir() { return platform::JoinPath({RootDir(), "fonts"}); }

void addFont(const std::string& path) {
    auto wpath = base::TryWiden(path);
    if (!wpath)
        return;
    if (auto fn = addFontResourceExW())
        (void)fn(wpath->c_str(), kFrPrivate, nullptr);
}

std::string EnsureFonts() {
    std::string dir = fontsDir();
    std::string regular = platform::JoinPath({dir, "Vazirmatn-Regular.ttf"});
    std::string bold = platform::JoinPath({dir, "Vazirmatn-Bold.ttf"});
    // Best effort throughout: a copy that cannot be written (e.g. still registered by a running
    // launcher) is used as it is, or the window falls back to the system font.
    (void)platform::MkdirAll(dir);
    (void)platform::WriteWholeFile(regular, bytes(FontRegularResource()));
    (void)platform::WriteWholeFile(bold, bytes(FontBoldResource()));
    addFont(regular);
    addFont(bold);
    return kFontFamily;
}

std::string EnsureIcon() {
    std::string path = platform::JoinPath({RootDir(), "icon.ico"});
    (void)platform::MkdirAll(RootDir());
    (void)platform::WriteWholeFile(path, bytes(IconFileResource()));
    return path;
}

}  // namespace engine
