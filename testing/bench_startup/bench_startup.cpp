// bench_startup <launcher.exe> <minimal.exe> <profile folder>
//
// Warms the profile with one launcher run (engine deployed, ID cached, server running), then
// times the minimal program and the launcher, alternately and five times each, from
// CreateProcess to their first visible top-level window, and reads the launcher's private
// memory after its last run has idled. Prints
// the figures; every process it started (and the engine server) is ended.

#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "testing/bench_startup/bench_launch.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::end;
using bench::endServer;
using bench::Started;

// Milliseconds from CreateProcess to a visible window; negative when none came in 60 s.
double timeToWindow(const std::wstring& exe, const bench::Profile& profile, Started* out) {
    auto t0 = Clock::now();
    Started s = bench::start(exe, profile.dir(), profile.env());
    if (!s.process)
        return -1;
    double ms = -1;
    while (Clock::now() - t0 < std::chrono::seconds(60)) {
        if (bench::visibleMainWindow(s.pid)) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            break;
        }
        if (WaitForSingleObject(s.process.get(), 0) == WAIT_OBJECT_0)
            break;
        Sleep(1);
    }
    *out = std::move(s);
    return ms;
}

bool fileExists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

int threadsOf(DWORD pid) {
    base::UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snap || snap.get() == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 te{};
    te.dwSize = sizeof(te);
    int n = 0;
    for (BOOL ok = Thread32First(snap.get(), &te); ok; ok = Thread32Next(snap.get(), &te))
        if (te.th32OwnerProcessID == pid)
            ++n;
    return n;
}

double median(std::vector<double> v) {
    for (double x : v)
        if (x < 0)
            return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string list(const std::vector<double>& v) {
    std::string s;
    char buf[32];
    for (double x : v) {
        snprintf(buf, sizeof buf, " %.0f", x);
        s += buf;
    }
    return s;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 4) {
        fprintf(stderr, "usage: bench_startup <launcher.exe> <minimal.exe> <profile folder>\n");
        return 2;
    }
    const bench::Profile profile(argv[3]);
    const std::wstring launcher = argv[1], minimal = argv[2], root = profile.root();

    // Warm-up: a first run deploys the engine, caches the ID and starts the server.
    Started warm;
    if (timeToWindow(launcher, profile, &warm) < 0) {
        fprintf(stderr, "warm-up: the launcher showed no window\n");
        end(warm);
        return 1;
    }
    auto t0 = Clock::now();
    while (!(fileExists(root + L"\\support.id") && fileExists(root + L"\\server.pid")) &&
           Clock::now() - t0 < std::chrono::seconds(60))
        Sleep(100);
    Sleep(1000);
    end(warm);
    Sleep(5000);  // as after every launcher run below
    const bool warmed = fileExists(root + L"\\support.id") && fileExists(root + L"\\server.pid");

    // Alternating runs, medians: one run of each is at the mercy of whatever Wine is doing
    // at that moment (the first program after a killed one pays for its clean-up).
    constexpr int kRuns = 5;
    std::vector<double> minimalRuns, launcherRuns;
    PROCESS_MEMORY_COUNTERS_EX mmc{}, pmc{};
    BOOL haveMinimalMem = FALSE, haveMem = FALSE;
    int idleThreads = -1;
    for (int i = 0; i < kRuns; ++i) {
        Started m;
        minimalRuns.push_back(timeToWindow(minimal, profile, &m));
        if (i == kRuns - 1) {
            Sleep(2000);
            mmc.cb = sizeof(mmc);
            haveMinimalMem = m.process && GetProcessMemoryInfo(m.process.get(),
                                                               reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&mmc),
                                                               sizeof(mmc));
        }
        end(m);
        Sleep(500);
        Started l;
        launcherRuns.push_back(timeToWindow(launcher, profile, &l));
        if (i == kRuns - 1) {
            // Idle: the first refresh rounds have run.
            Sleep(10000);
            pmc.cb = sizeof(pmc);
            idleThreads = threadsOf(l.pid);
            haveMem = l.process && GetProcessMemoryInfo(l.process.get(),
                                                        reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof(pmc));
        } else {
            Sleep(1500);
        }
        end(l);
        // A launcher ended from outside leaves its tray icon behind; until Wine has cleaned it
        // up (about 2 s), the next program's first window waits (1.5 s instead of 0.2 s).
        Sleep(5000);
    }
    endServer(root);
    const double minimalMs = median(minimalRuns), launcherMs = median(launcherRuns);

    printf("warm profile: %s\n", warmed ? "yes (engine deployed, ID cached, server running)" : "NO");
    printf("minimal window: median %.0f ms of%s\n", minimalMs, list(minimalRuns).c_str());
    printf("launcher window: median %.0f ms of%s\n", launcherMs, list(launcherRuns).c_str());
    if (minimalMs > 0 && launcherMs > 0)
        printf("ratio: %.2f (target <= 2.0)\n", launcherMs / minimalMs);
    // Wine leaves PrivateUsage at 0 and keeps the page-file figures (private committed bytes)
    // up to date; Windows reports both.
    const double mb = 1024.0 * 1024.0;
    if (haveMem) {
        SIZE_T priv = pmc.PrivateUsage ? pmc.PrivateUsage : pmc.PagefileUsage;
        printf("launcher private memory when idle: %.1f MB (target <= 8 MB; PrivateUsage %.1f, PagefileUsage %.1f, "
               "working set %.1f MB)\n",
               static_cast<double>(priv) / mb, static_cast<double>(pmc.PrivateUsage) / mb,
               static_cast<double>(pmc.PagefileUsage) / mb, static_cast<double>(pmc.WorkingSetSize) / mb);
        printf("launcher threads when idle: %d\n", idleThreads);
    } else {
        printf("launcher private memory: not available\n");
    }
    if (haveMinimalMem)
        printf("minimal window private memory, for scale: %.1f MB\n",
               static_cast<double>(mmc.PrivateUsage ? mmc.PrivateUsage : mmc.PagefileUsage) / mb);
    return (minimalMs > 0 && launcherMs > 0) ? 0 : 1;
}
