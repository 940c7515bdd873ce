// The launcher with its start-up marks recorded, for bench_startup's breakdown: TavikDesk.exe's
// entry, window, resources and link options, plus a recorder (marks.h). Once the window shows,
// a thread of its own watches for the moment no window of the launcher has anything left to
// paint, marks it and writes the marks. With TAVIK_BENCH_TREE set it also writes its window
// tree to that file at its first paint (window_tree.h), for the reference program.

#include <windows.h>

#include <cstring>
#include <thread>

#include "entry.h"
#include "testing/bench_startup/marks.h"
#include "testing/bench_startup/window_tree.h"
#include "ui/startup_marks.h"
#include "ui/ui.h"

namespace {

// Static initialisers run in the C runtime's start, after the loader has mapped the imports.
const bool gCrtMark = (bench::Mark("C runtime started"), true);

HWND ourMainWindow() {
    struct Search {
        DWORD pid;
        HWND found;
    } s{GetCurrentProcessId(), nullptr};
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            DWORD pid = 0;
            GetWindowThreadProcessId(h, &pid);
            wchar_t cls[64] = {};
            GetClassNameW(h, cls, 64);
            if (pid == s->pid && wcscmp(cls, L"TavikDeskMainWindow") == 0) {
                s->found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

bool somethingToPaint(HWND w) {
    if (GetUpdateRect(w, nullptr, FALSE))
        return true;
    bool pending = false;
    EnumChildWindows(
        w,
        [](HWND c, LPARAM lp) -> BOOL {
            if (IsWindowVisible(c) && GetUpdateRect(c, nullptr, FALSE)) {
                *reinterpret_cast<bool*>(lp) = true;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&pending));
    return pending;
}

void watchFirstPaint() {
    const ULONGLONG end = GetTickCount64() + 10000;
    HWND w = nullptr;
    while (GetTickCount64() < end) {
        if (!w)
            w = ourMainWindow();
        if (w && IsWindowVisible(w) && !somethingToPaint(w)) {
            bench::Mark("painted (no update region left)");
            break;
        }
        Sleep(1);
    }
    bench::WriteMarks();
    // Once more for what the launcher does after its first paint (the benchmark reads the marks
    // 1.5 s after the window showed).
    Sleep(800);
    bench::WriteMarks();
}

// On the window's thread, as the first paint ends: what that paint showed.
void writeTree() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"TAVIK_BENCH_TREE", path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    (void)bench::WriteTreeFile(path, bench::ReadTree(ourMainWindow(), true));
}

void record(const char* step) {
    bench::Mark(step);
    if (strcmp(step, "first paint") == 0)
        writeTree();
    if (strcmp(step, "shown") == 0)
        std::thread(watchFirstPaint).detach();
}

}  // namespace

int main() {
    bench::Mark("main");
    ui::SetStartupMarkRecorder(record);
    return launcher::RunLauncher(ui::Run);
}
