#include "entry.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include "base/handles.h"
#include "engine/elevated.h"
#include "engine/files.h"
#include "engine/full_access.h"
#include "engine/paths.h"
#include "engine/single_instance.h"

namespace launcher {
namespace {

std::optional<engine::FullAccessVerb> fullAccessVerb() {
    // A start without the switch does not load shell32 (and with it user32) this early.
    if (!wcsstr(GetCommandLineW(), L"--full-access"))
        return std::nullopt;
    int argc = 0;
    base::UniqueLocalMem argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    if (!argv || argc < 1)
        return std::nullopt;
    return engine::ParseFullAccessArgs(argc - 1, static_cast<wchar_t**>(argv.get()) + 1);
}

}  // namespace

void RestrictDllSearch() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

void WriteFailureRecord(const base::Error& error) {
    // No fallback to USERPROFILE here, unlike RootDir.
    std::string dir = engine::JoinPath({engine::Getenv("LOCALAPPDATA"), "TavikDesk"});
    (void)engine::MkdirAll(dir);
    (void)engine::WriteWholeFile(engine::JoinPath({dir, "last-error.txt"}), error.message());
}

int RunLauncher(const std::function<base::Error()>& run) {
    RestrictDllSearch();
    // The elevated full-access run: no window, tray or fonts, and never the single-instance rule,
    // which would hand its work over to the very launcher that asked for it.
    if (auto verb = fullAccessVerb())
        return static_cast<int>(engine::RunFullAccess(*verb));
    if (!engine::EnsureSingleInstance())
        return 0;
    base::Error err = run();
    if (err) {
        WriteFailureRecord(err);
        return 1;
    }
    return 0;
}

}  // namespace launcher
