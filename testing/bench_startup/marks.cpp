/*
 * Gathers named counter readings in one process-wide list and turns the list into text on request.
 * Mark appends and WriteMarks formats under the same mutex, so threads may go on marking during a
 * write. The file itself is written after the lock is released, so disk time holds up no marking
 * thread.
 */
#include "testing/bench_startup/marks.h"

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace bench {
namespace {

struct Entry {
    // Only the pointer is kept, so the text must live until the last WriteMarks; string literals
    // do.
    const char* step;
    LONGLONG ticks;
};

// Built on first use, so that a Mark from another file's static initialiser finds it ready.
std::mutex& marksMutex() {
    static std::mutex mu;
    return mu;
}

std::vector<Entry>& marks() {
    static std::vector<Entry> v = [] {
        std::vector<Entry> r;
        r.reserve(64);  // no allocation while the marks come
        return r;
    }();
    return v;
}

}  // namespace

void Mark(const char* step) {
    LARGE_INTEGER t;
    // Read before the lock, so that waiting for it does not count in the tick.
    QueryPerformanceCounter(&t);
    std::lock_guard<std::mutex> lock(marksMutex());
    marks().push_back({step, t.QuadPart});
    // For a run under WINEDEBUG=+debugstr,+loaddll,+timestamp: the marks among the DLL loads.
    static const bool toDebugger = GetEnvironmentVariableW(L"TAVIK_BENCH_DEBUGSTR", nullptr, 0) > 0;
    if (toDebugger)
        OutputDebugStringA((std::string("bench mark: ") + step).c_str());
}

void WriteMarks() {
    wchar_t path[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"TAVIK_BENCH_MARKS", path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    std::string text = "frequency\t" + std::to_string(f.QuadPart) + "\n";
    {
        std::lock_guard<std::mutex> lock(marksMutex());
        for (const Entry& e : marks())
            text += std::string(e.step) + "\t" + std::to_string(e.ticks) + "\n";
    }
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
}

}  // namespace bench
