// bench_startup <work folder> <yardstick.exe> <name>=<launcher.exe>... [--traced <name>=<exe>]...
//               [--also <name>=<exe>]... [--series N] [--raw] [--enum-poll]
//
// Times programs from CreateProcess to their window, on warm profiles, in rounds: each round
// starts the yardstick (the minimal one-window program), then every other program once, one
// after another, and ends each before the next. Two moments count:
//   visible    the first poll (every millisecond) that finds the program's window visible, as
//              the earlier benchmark and a measurement from outside timed it;
//   on screen  the first capture of the window's area of the screen that shows what the window
//              shows once it has settled (97% of the pixels of three columns across its client
//              area): what the user sees.
// A launcher is compared with the yardstick round by round; --series N (default 3) series of five
// rounds each give N ratios of medians, as a five-round measurement gives one. --traced names a
// launcher built with start-up marks (traced_launcher.cpp) whose steps make the breakdown; --also
// a further yardstick shown beside the first (no ratio); --raw prints every mark of each traced
// run. Every launcher gets a profile of its
// own, warmed by one run (engine deployed, ID cached, server running). At the end each launcher
// idles 10 s once for its private memory. Everything it started, the servers too, is ended.

#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "testing/bench_startup/bench_launch.h"

namespace {

using bench::Started;

constexpr int kRoundsPerSeries = 5;
constexpr double kSettledShare = 0.97;
constexpr DWORD kWatchMs = 1500;  // how long the window's area is captured after it is visible

enum class Kind { Yardstick, Also, Launcher, Traced };

struct Program {
    std::string name;
    std::wstring exe;
    Kind kind;
    std::optional<bench::Profile> profile;  // launchers only
};

struct Run {
    double created = -1;   // CreateProcess (and the job) done
    double visible = -1;   // window found visible
    double onScreen = -1;  // the settled picture on the screen
    std::vector<std::pair<std::string, double>> marks;  // the program's own, ms from the start
};

LONGLONG qpcNow() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

double qpcMs(LONGLONG from, LONGLONG to) {
    static const double perMs = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1000.0;
    }();
    return static_cast<double>(to - from) / perMs;
}

// Three one-pixel columns across the client area (at a quarter, half and three quarters of its
// width), read from the screen.
class Columns {
public:
    explicit Columns(const RECT& client) : rc_(client) {
        h_ = std::max<LONG>(1, rc_.bottom - rc_.top);
        screen_ = GetDC(nullptr);
        mem_ = CreateCompatibleDC(screen_);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = 3;
        bi.bmiHeader.biHeight = -h_;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bmp_.reset(CreateDIBSection(screen_, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0));
        old_ = SelectObject(mem_, bmp_.get());
    }
    ~Columns() {
        SelectObject(mem_, old_);
        DeleteDC(mem_);
        ReleaseDC(nullptr, screen_);
    }
    std::vector<uint32_t> read() {
        const LONG w = rc_.right - rc_.left;
        for (int i = 0; i < 3; ++i)
            BitBlt(mem_, i, 0, 1, h_, screen_, rc_.left + w * (i + 1) / 4, rc_.top, SRCCOPY);
        GdiFlush();
        return std::vector<uint32_t>(bits_, bits_ + 3 * h_);
    }

private:
    RECT rc_;
    LONG h_ = 1;
    HDC screen_ = nullptr;
    HDC mem_ = nullptr;
    HGDIOBJ old_ = nullptr;
    base::UniqueHBitmap bmp_;
    uint32_t* bits_ = nullptr;
};

double share(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size() || a.empty())
        return 0;
    size_t same = 0;
    for (size_t i = 0; i < a.size(); ++i)
        same += (a[i] & 0xFFFFFF) == (b[i] & 0xFFFFFF);
    return static_cast<double>(same) / static_cast<double>(a.size());
}

std::vector<std::pair<std::string, double>> readMarks(const std::wstring& path, LONGLONG t0) {
    std::vector<std::pair<std::string, double>> out;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f)
        return out;
    char line[256];
    double perMs = 0;
    while (fgets(line, sizeof line, f)) {
        char* tab = strchr(line, '\t');
        if (!tab)
            continue;
        *tab = 0;
        const long long v = _strtoi64(tab + 1, nullptr, 10);
        if (strcmp(line, "frequency") == 0)
            perMs = static_cast<double>(v) / 1000.0;
        else if (perMs > 0)
            out.push_back({line, static_cast<double>(v - t0) / perMs});
    }
    fclose(f);
    return out;
}

HWND mainWindowOf(DWORD pid) { return bench::visibleMainWindow(pid); }

const wchar_t* windowClassOf(Kind kind) {
    switch (kind) {
    case Kind::Yardstick: return L"BenchMinimalWindow";
    case Kind::Also: return L"BenchBareWindow";
    default: return L"TavikDeskMainWindow";
    }
}

// How the benchmark looks for the window while the program starts. Under Wine every question
// about another process's window is a request to the one wineserver, which the starting program
// needs for each window call of its own. By class it is one request a poll until the window
// exists, then one for its visibility; --enum-poll walks every top-level window each
// millisecond, as the earlier benchmark did (the figures came out the same either way).
bool gEnumPoll = false;

HWND visibleWindowOf(const Started& s, Kind kind, HWND* found) {
    if (gEnumPoll)
        return mainWindowOf(s.pid);
    if (!*found) {
        HWND h = FindWindowW(windowClassOf(kind), nullptr);
        DWORD pid = 0;
        if (h && GetWindowThreadProcessId(h, &pid) && pid == s.pid)
            *found = h;
    }
    return *found && IsWindowVisible(*found) ? *found : nullptr;
}

void endProgram(Started& s, HWND window, Kind kind) {
    if (!s.process)
        return;
    if (window && IsWindow(window)) {
        // The launcher's tray exit (menu entries from 100: show, exit), so no tray icon is left
        // for Wine to clean up; a window of the yardstick closes.
        if (kind == Kind::Launcher || kind == Kind::Traced)
            PostMessageW(window, WM_COMMAND, 101, 0);
        else
            PostMessageW(window, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(s.process.get(), 10000) == WAIT_OBJECT_0)
            return;
    }
    bench::end(s);
}

Run runOnce(const Program& p, const std::wstring& work, const bench::Profile& yardstickProfile) {
    const std::wstring marksFile = work + L"\\marks.txt";
    DeleteFileW(marksFile.c_str());
    const bench::Profile& profile = p.profile ? *p.profile : yardstickProfile;
    std::wstring env = profile.envWith(L"TAVIK_BENCH_MARKS", marksFile);

    Run r;
    const LONGLONG t0 = qpcNow();
    Started s = bench::start(p.exe, profile.dir(), env);
    if (!s.process)
        return r;
    r.created = qpcMs(t0, qpcNow());
    HWND w = nullptr, found = nullptr;
    while (qpcMs(t0, qpcNow()) < 30000) {
        if ((w = visibleWindowOf(s, p.kind, &found)) != nullptr) {
            r.visible = qpcMs(t0, qpcNow());
            break;
        }
        if (WaitForSingleObject(s.process.get(), 0) == WAIT_OBJECT_0)
            break;
        Sleep(1);
    }
    if (w) {
        WINDOWINFO wi{};
        wi.cbSize = sizeof wi;
        GetWindowInfo(w, &wi);
        Columns cols(wi.rcClient);
        std::vector<std::pair<double, std::vector<uint32_t>>> samples;
        const LONGLONG watchFrom = qpcNow();
        while (qpcMs(watchFrom, qpcNow()) < kWatchMs) {
            const double at = qpcMs(t0, qpcNow());
            samples.emplace_back(at, cols.read());
            Sleep(1);
        }
        const auto& settled = samples.back().second;
        for (const auto& [at, px] : samples)
            if (share(px, settled) >= kSettledShare) {
                r.onScreen = at;
                break;
            }
    }
    r.marks = readMarks(marksFile, t0);
    endProgram(s, w, p.kind);
    return r;
}

double median(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    if (v.empty())
        return -1;
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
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

bool warm(const Program& p) {
    const std::wstring root = p.profile->root();
    Started s = bench::start(p.exe, p.profile->dir(), p.profile->env());
    HWND w = nullptr;
    const ULONGLONG end = GetTickCount64() + 60000;
    while (GetTickCount64() < end &&
           !(w && fileExists(root + L"\\support.id") && fileExists(root + L"\\server.pid"))) {
        if (!w)
            w = mainWindowOf(s.pid);
        Sleep(100);
    }
    Sleep(2000);
    endProgram(s, w, p.kind);
    return w && fileExists(root + L"\\support.id") && fileExists(root + L"\\server.pid");
}

void idleMemory(const Program& p, const bench::Profile& yardstickProfile) {
    Started s = bench::start(p.exe, p.profile ? p.profile->dir() : yardstickProfile.dir(),
                             p.profile ? p.profile->env() : yardstickProfile.env());
    HWND w = nullptr;
    for (int i = 0; i < 300 && !(w = mainWindowOf(s.pid)); ++i)
        Sleep(100);
    Sleep(10000);  // the first refresh rounds have run
    PROCESS_MEMORY_COUNTERS_EX pmc{};
    pmc.cb = sizeof pmc;
    const int threads = threadsOf(s.pid);
    if (s.process &&
        GetProcessMemoryInfo(s.process.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc)) {
        // Wine leaves PrivateUsage at 0 and keeps PagefileUsage (private committed bytes) up to date.
        const SIZE_T priv = pmc.PrivateUsage ? pmc.PrivateUsage : pmc.PagefileUsage;
        printf("  %-12s %.1f MB private when idle, %d threads\n", p.name.c_str(),
               static_cast<double>(priv) / (1024.0 * 1024.0), threads);
    }
    endProgram(s, w, p.kind);
    Sleep(1000);
}

std::string fmt(double ms) {
    char buf[32];
    if (ms < 0)
        return "   -";
    snprintf(buf, sizeof buf, "%4.0f", ms);
    return buf;
}

std::string fmtRatio(double r) {
    char buf[32];
    if (r <= 0)
        return "   -";
    snprintf(buf, sizeof buf, "%.2f", r);
    return buf;
}

bool splitNamed(const std::wstring& arg, std::string* name, std::wstring* exe) {
    const size_t eq = arg.find(L'=');
    if (eq == std::wstring::npos || eq == 0)
        return false;
    *name = base::Narrow(arg.substr(0, eq));
    *exe = arg.substr(eq + 1);
    return true;
}

void printBreakdown(const Program& p, const std::vector<Run>& runs) {
    // Steps in the order of the first run that has them all; medians over the runs.
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> at;
    for (const Run& r : runs) {
        for (const auto& [step, ms] : r.marks) {
            if (std::find(order.begin(), order.end(), step) == order.end())
                order.push_back(step);
            at[step].push_back(ms);
        }
        at["(bench) CreateProcess returned"].push_back(r.created);
        at["(bench) visible"].push_back(r.visible);
        at["(bench) on screen"].push_back(r.onScreen);
    }
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& step : order)
        rows.push_back({median(at[step]), step});
    for (const char* b : {"(bench) CreateProcess returned", "(bench) visible", "(bench) on screen"})
        rows.push_back({median(at[b]), b});
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    printf("  %s (%zu runs): ms from CreateProcess, median; step = since the row before\n", p.name.c_str(),
           runs.size());
    double prev = 0;
    for (const auto& [ms, step] : rows) {
        printf("    %s  %s  %s\n", fmt(ms).c_str(), fmt(ms - prev).c_str(), step.c_str());
        prev = ms;
    }
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc < 4) {
        fprintf(stderr,
                "usage: bench_startup <work folder> <yardstick.exe> <name>=<launcher.exe>... "
                "[--traced <name>=<exe>]... [--also <name>=<exe>]... [--series N] [--raw] [--enum-poll]\n");
        return 2;
    }
    const std::wstring work = argv[1];
    CreateDirectoryW(work.c_str(), nullptr);
    std::vector<Program> programs;
    programs.push_back({"minimal", argv[2], Kind::Yardstick, std::nullopt});
    int series = 3;
    bool raw = false;  // every mark of each traced run, in order
    for (int i = 3; i < argc; ++i) {
        const std::wstring a = argv[i];
        Kind kind = Kind::Launcher;
        std::wstring named = a;
        if ((a == L"--traced" || a == L"--also") && i + 1 < argc) {
            kind = a == L"--traced" ? Kind::Traced : Kind::Also;
            named = argv[++i];
        } else if (a == L"--enum-poll") {
            gEnumPoll = true;
            continue;
        } else if (a == L"--raw") {
            raw = true;
            continue;
        } else if (a == L"--series" && i + 1 < argc) {
            series = std::max(1, _wtoi(argv[++i]));
            continue;
        }
        Program p;
        if (!splitNamed(named, &p.name, &p.exe)) {
            fprintf(stderr, "not <name>=<exe>: %s\n", base::Narrow(named).c_str());
            return 2;
        }
        p.kind = kind;
        programs.push_back(std::move(p));
    }
    // Yardsticks first, then the launchers, then their traced copies: a round's order.
    std::stable_sort(programs.begin(), programs.end(),
                     [](const Program& a, const Program& b) { return a.kind < b.kind; });
    const bench::Profile yardstickProfile(work + L"\\yardstick");
    for (size_t i = 0; i < programs.size(); ++i) {
        Program& p = programs[i];
        if (p.kind == Kind::Launcher || p.kind == Kind::Traced) {
            p.profile.emplace(work + L"\\profile-" + std::to_wstring(i));
            const bool warmed = warm(p);
            printf("%s: warm profile %s\n", p.name.c_str(),
                   warmed ? "ready (engine deployed, ID cached, server running)" : "NOT ready");
            Sleep(1000);
        }
    }

    std::vector<std::vector<Run>> runs(programs.size());
    const int rounds = series * kRoundsPerSeries;
    printf("== %d rounds, ms from CreateProcess to visible / on screen\n", rounds);
    for (int round = 0; round < rounds; ++round) {
        std::string line = "  round " + std::to_string(round + 1) + ":";
        for (size_t i = 0; i < programs.size(); ++i) {
            Run r = runOnce(programs[i], work, yardstickProfile);
            line += "  " + programs[i].name + " " + fmt(r.visible) + " /" + fmt(r.onScreen);
            runs[i].push_back(std::move(r));
            Sleep(1000);
        }
        printf("%s\n", line.c_str());
        fflush(stdout);
    }

    auto column = [&](size_t prog, int from, int to, double Run::*what) {
        std::vector<double> v;
        for (int k = from; k < to; ++k)
            v.push_back(runs[prog][static_cast<size_t>(k)].*what);
        return v;
    };
    struct Measure {
        const char* name;
        double Run::*field;
    } measures[] = {{"visible", &Run::visible}, {"on screen", &Run::onScreen}};

    printf("== medians of each series of %d rounds (ms), and the ratio to the minimal window\n", kRoundsPerSeries);
    for (const auto& m : measures) {
        printf("  %s:\n", m.name);
        for (int sIdx = 0; sIdx < series; ++sIdx) {
            const int from = sIdx * kRoundsPerSeries, to = from + kRoundsPerSeries;
            const double base = median(column(0, from, to, m.field));
            std::string line = "    series " + std::to_string(sIdx + 1) + ": minimal " + fmt(base);
            for (size_t i = 1; i < programs.size(); ++i) {
                const double v = median(column(i, from, to, m.field));
                line += "  " + programs[i].name + " " + fmt(v);
                if (programs[i].kind != Kind::Also)
                    line += " (" + fmtRatio(base > 0 && v > 0 ? v / base : -1) + ")";
            }
            printf("%s\n", line.c_str());
        }
    }
    printf("== ratio to the minimal window: the %d series' ratios of medians, and each round's own ratio\n", series);
    for (size_t i = 1; i < programs.size(); ++i) {
        if (programs[i].kind == Kind::Also)
            continue;
        for (const auto& m : measures) {
            std::vector<double> perSeries, perRound;
            for (int sIdx = 0; sIdx < series; ++sIdx) {
                const int from = sIdx * kRoundsPerSeries, to = from + kRoundsPerSeries;
                const double base = median(column(0, from, to, m.field)), v = median(column(i, from, to, m.field));
                if (base > 0 && v > 0)
                    perSeries.push_back(v / base);
            }
            for (int k = 0; k < rounds; ++k) {
                const double base = runs[0][static_cast<size_t>(k)].*m.field;
                const double v = runs[i][static_cast<size_t>(k)].*m.field;
                if (base > 0 && v > 0)
                    perRound.push_back(v / base);
            }
            std::string list;
            for (double r : perSeries) {
                list += ' ';
                list += fmtRatio(r);
            }
            const double all = median(column(0, 0, rounds, m.field)) > 0
                                   ? median(column(i, 0, rounds, m.field)) / median(column(0, 0, rounds, m.field))
                                   : -1;
            printf("  %-12s %-9s series:%s  (min %s, max %s); all %d rounds: %s; rounds' own ratios "
                   "min %s, quartiles %s %s %s, max %s\n",
                   programs[i].name.c_str(), m.name, list.c_str(),
                   fmtRatio(perSeries.empty() ? -1 : *std::min_element(perSeries.begin(), perSeries.end())).c_str(),
                   fmtRatio(perSeries.empty() ? -1 : *std::max_element(perSeries.begin(), perSeries.end())).c_str(),
                   rounds, fmtRatio(all).c_str(), fmtRatio(quantile(perRound, 0)).c_str(),
                   fmtRatio(quantile(perRound, 0.25)).c_str(), fmtRatio(quantile(perRound, 0.5)).c_str(),
                   fmtRatio(quantile(perRound, 0.75)).c_str(), fmtRatio(quantile(perRound, 1)).c_str());
        }
    }
    if (raw)
        for (size_t i = 0; i < programs.size(); ++i)
            if (programs[i].kind == Kind::Traced)
                for (size_t k = 0; k < runs[i].size(); ++k) {
                    printf("  %s run %zu:", programs[i].name.c_str(), k + 1);
                    for (const auto& [step, ms] : runs[i][k].marks)
                        printf(" %s %.0f;", step.c_str(), ms);
                    printf("\n");
                }
    printf("== breakdown\n");
    for (size_t i = 0; i < programs.size(); ++i)
        if (programs[i].kind != Kind::Launcher)
            printBreakdown(programs[i], runs[i]);
    for (size_t i = 0; i < programs.size(); ++i)
        if (programs[i].kind == Kind::Launcher)
            printBreakdown(programs[i], runs[i]);
    printf("== memory (target 8 MB)\n");
    for (const Program& p : programs)
        if (p.kind == Kind::Launcher || p.kind == Kind::Yardstick)
            idleMemory(p, yardstickProfile);

    for (const Program& p : programs)
        if (p.profile)
            bench::endServer(p.profile->root());
    return 0;
}
