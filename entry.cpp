#include "entry.h"

#include <windows.h>

#include "engine/files.h"
#include "engine/paths.h"
#include "engine/single_instance.h"

namespace launcher {

void RestrictDllSearch() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

void WriteFailureRecord(const base::Error& error) {
    // No fallback to USERPROFILE here, unlike RootDir.
    std::string dir = engine::JoinPath({engine::Getenv("LOCALAPPDATA"), "TavikDesk"});
    (void)engine::MkdirAll(dir);
    (void)engine::WriteWholeFile(engine::JoinPath({dir, "last-error.txt"}), error.message());
}

int RunLauncher(const std::function<base::Error()>& run) {
    RestrictDllSearch();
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
