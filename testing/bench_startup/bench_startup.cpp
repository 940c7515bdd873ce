// bench_startup <work folder> <yardstick.exe> <name>=<launcher.exe>... [--traced <name>=<exe>]...
//               [--reference <name>=<exe> --font <file>...] [--also <name>=<exe>]... [--series N]
//               [--raw] [--enum-poll]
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
// run. --reference names the reference program (reference_tree.cpp): once the launchers are
// warm, the first traced launcher describes its window tree at its first paint, the reference
// builds that tree (registering the --font files first), and the trees of the first launcher and
// of the reference, read from outside, must match the description, or no figure is printed.
// Launchers are then compared with the reference as with the yardstick. Every launcher gets a
// profile of its own, warmed by one run (engine deployed, ID cached, server running). At the end
// each program idles 10 s once for its private memory, split by kind, and the DLLs a launcher has
// loaded that the reference has not. Everything it started, the servers too, is ended.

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
#include "testing/bench_startup/window_tree.h"

namespace {

using bench::Started;

constexpr int kRoundsPerSeries = 5;
constexpr double kSettledShare = 0.97;
constexpr DWORD kWatchMs = 1500;  // how long the window's area is captured after it is visible

enum class Kind { Yardstick, Reference, Also, Launcher, Traced };

struct Program {
    std::string name;
    std::wstring exe;
    Kind kind;
    std::optional<bench::Profile> profile;  // launchers only
    std::wstring windowClass;
    std::wstring extra;  // the reference: what of the launcher's work it takes on (reference_tree.cpp)
};

// The reference's description of the tree, named in its environment.
std::wstring gTreeFile;

std::wstring withVar(const std::wstring& env, const std::wstring& name, const std::wstring& value) {
    std::wstring block = name + L"=" + value;
    block.push_back(L'\0');
    return block + env;
}

// The environment a program runs with; TAVIK_BENCH_MARKS when marks is not empty.
std::wstring envOf(const Program& p, const bench::Profile& yardstickProfile, const std::wstring& marks) {
    const bench::Profile& profile = p.profile ? *p.profile : yardstickProfile;
    std::wstring env = marks.empty() ? profile.env() : profile.envWith(L"TAVIK_BENCH_MARKS", marks);
    if (p.kind == Kind::Reference) {
        env = withVar(env, L"TAVIK_BENCH_TREE", gTreeFile);
        if (!p.extra.empty())
            env = withVar(env, L"TAVIK_BENCH_EXTRA", p.extra);
    }
    return env;
}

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
    default: return L"TavikDeskMainWindow";  // the reference's is the launcher's
    }
}

// How the benchmark looks for the window while the program starts. Under Wine every question
// about another process's window is a request to the one wineserver, which the starting program
// needs for each window call of its own. By class it is one request a poll until the window
// exists, then one for its visibility; --enum-poll walks every top-level window each
// millisecond, as the earlier benchmark did (the figures came out the same either way).
bool gEnumPoll = false;

HWND visibleWindowOf(const Started& s, const Program& p, HWND* found) {
    if (gEnumPoll)
        return mainWindowOf(s.pid);
    if (!*found) {
        HWND h = FindWindowW(p.windowClass.c_str(), nullptr);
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
    const std::wstring env = envOf(p, yardstickProfile, marksFile);

    Run r;
    const LONGLONG t0 = qpcNow();
    Started s = bench::start(p.exe, profile.dir(), env);
    if (!s.process)
        return r;
    r.created = qpcMs(t0, qpcNow());
    HWND w = nullptr, found = nullptr;
    while (qpcMs(t0, qpcNow()) < 30000) {
        if ((w = visibleWindowOf(s, p, &found)) != nullptr) {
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

// Committed address space of a process by what holds it: thread stacks (private allocations with
// a guard page), the writable sections of the DLLs' images, and every other private allocation
// (heaps among them). Committed is not touched: under Wine these sum to more than the private
// bytes (PagefileUsage), which count only the pages written.
struct MemorySplit {
    SIZE_T stacks = 0, images = 0, other = 0;
    std::map<std::wstring, SIZE_T> byImage;
};

MemorySplit splitMemory(HANDLE process) {
    MemorySplit m;
    struct Allocation {
        SIZE_T committed = 0;
        bool guard = false;
    };
    std::map<uintptr_t, Allocation> privateAllocations;
    MEMORY_BASIC_INFORMATION mbi{};
    for (uintptr_t at = 0; VirtualQueryEx(process, reinterpret_cast<void*>(at), &mbi, sizeof mbi) == sizeof mbi;
         at = reinterpret_cast<uintptr_t>(mbi.BaseAddress) + mbi.RegionSize) {
        if (mbi.State != MEM_COMMIT)
            continue;
        const auto base = reinterpret_cast<uintptr_t>(mbi.AllocationBase);
        if (mbi.Type == MEM_PRIVATE) {
            Allocation& a = privateAllocations[base];
            a.committed += mbi.RegionSize;
            a.guard = a.guard || (mbi.Protect & PAGE_GUARD);
        } else if (mbi.Type == MEM_IMAGE &&
                   (mbi.Protect & (PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY))) {
            wchar_t name[MAX_PATH] = L"?";
            GetModuleBaseNameW(process, reinterpret_cast<HMODULE>(mbi.AllocationBase), name, MAX_PATH);
            m.byImage[name] += mbi.RegionSize;
            m.images += mbi.RegionSize;
        }
    }
    for (const auto& [base, a] : privateAllocations)
        (a.guard ? m.stacks : m.other) += a.committed;
    return m;
}

std::vector<std::wstring> modulesOf(HANDLE process) {
    std::vector<std::wstring> names;
    HMODULE mods[512];
    DWORD needed = 0;
    if (!EnumProcessModulesEx(process, mods, sizeof mods, &needed, LIST_MODULES_ALL))
        return names;
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 512; ++i) {
        wchar_t name[MAX_PATH] = {};
        if (GetModuleBaseNameW(process, mods[i], name, MAX_PATH))
            names.push_back(base::Narrow(name) == "" ? L"?" : std::wstring(CharLowerW(name)));
    }
    std::sort(names.begin(), names.end());
    return names;
}

double mb(SIZE_T bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

struct Idle {
    std::vector<std::wstring> modules;
    MemorySplit split;
};

Idle idleMemory(const Program& p, const bench::Profile& yardstickProfile) {
    Idle idle;
    Started s = bench::start(p.exe, p.profile ? p.profile->dir() : yardstickProfile.dir(),
                             envOf(p, yardstickProfile, L""));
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
        idle.split = splitMemory(s.process.get());
        idle.modules = modulesOf(s.process.get());
        printf("  %-12s %.1f MB private when idle, %d threads, %zu modules; committed: stacks %.2f, writable image "
               "sections %.2f, other private allocations %.2f MB\n",
               p.name.c_str(), mb(priv), threads, idle.modules.size(), mb(idle.split.stacks), mb(idle.split.images),
               mb(idle.split.other));
    }
    endProgram(s, w, p.kind);
    Sleep(1000);
    return idle;
}

// The tree of a program's window as it stands once it has settled, read from outside.
std::optional<bench::Tree> treeFromOutside(const Program& p, const bench::Profile& yardstickProfile) {
    Started s = bench::start(p.exe, p.profile ? p.profile->dir() : yardstickProfile.dir(),
                             envOf(p, yardstickProfile, L""));
    HWND w = nullptr;
    for (int i = 0; i < 300 && !(w = mainWindowOf(s.pid)); ++i)
        Sleep(100);
    std::optional<bench::Tree> t;
    if (w) {
        Sleep(1500);
        t = bench::ReadTree(w, false);
    }
    endProgram(s, w, p.kind);
    Sleep(500);
    return t;
}

// The traced launcher's description of its tree at its first paint, with the font files.
bool describeTree(const Program& traced, const std::vector<std::wstring>& fonts) {
    DeleteFileW(gTreeFile.c_str());
    Started s = bench::start(traced.exe, traced.profile->dir(),
                             withVar(traced.profile->env(), L"TAVIK_BENCH_TREE", gTreeFile));
    bench::Tree t;
    for (int i = 0; i < 300 && !bench::ReadTreeFile(gTreeFile, &t); ++i)
        Sleep(100);
    endProgram(s, mainWindowOf(s.pid), traced.kind);
    Sleep(500);
    if (t.nodes.empty())
        return false;
    t.fonts = fonts;
    return bench::WriteTreeFile(gTreeFile, t);
}

// One more run of a program with Wine's trace of DLL loads and its marks among them (to this
// program's standard error, which the child shares), for run.sh --trace-dlls to sort out.
void traceDlls(const Program& p, const bench::Profile& yardstickProfile) {
    std::wstring env = withVar(envOf(p, yardstickProfile, L""), L"TAVIK_BENCH_DEBUGSTR", L"1");
    env = withVar(env, L"WINEDEBUG", L"+timestamp,+pid,+loaddll,+debugstr");
    fprintf(stderr, "bench trace of %s\n", p.name.c_str());
    fflush(stderr);
    Started s = bench::start(p.exe, p.profile ? p.profile->dir() : yardstickProfile.dir(), env);
    HWND w = nullptr;
    for (int i = 0; i < 300 && !(w = mainWindowOf(s.pid)); ++i)
        Sleep(100);
    Sleep(3000);
    endProgram(s, w, p.kind);
    Sleep(1000);
}

bool sameTree(const char* what, const bench::Tree& description, const std::optional<bench::Tree>& seen) {
    if (!seen) {
        printf("  %s: no window\n", what);
        return false;
    }
    const auto diff = bench::TreeDifferences(description, *seen);
    for (const auto& d : diff)
        printf("  %s differs: %s\n", what, d.c_str());
    return diff.empty();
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
                "[--traced <name>=<exe>]... [--reference <name>=<exe> --font <file>...] [--also <name>=<exe>]... "
                "[--series N] [--raw] [--enum-poll]\n");
        return 2;
    }
    const std::wstring work = argv[1];
    CreateDirectoryW(work.c_str(), nullptr);
    gTreeFile = work + L"\\tree.txt";
    std::vector<Program> programs;
    programs.push_back({"minimal", argv[2], Kind::Yardstick, std::nullopt, L"", L""});
    std::vector<std::wstring> fonts;
    int series = 3;
    bool raw = false;  // every mark of each traced run, in order
    bool trace = false;
    bool pieces = false;
    for (int i = 3; i < argc; ++i) {
        const std::wstring a = argv[i];
        Kind kind = Kind::Launcher;
        std::wstring named = a;
        if ((a == L"--traced" || a == L"--also" || a == L"--reference") && i + 1 < argc) {
            kind = a == L"--traced" ? Kind::Traced : a == L"--also" ? Kind::Also : Kind::Reference;
            named = argv[++i];
        } else if (a == L"--font" && i + 1 < argc) {
            fonts.push_back(argv[++i]);
            continue;
        } else if (a == L"--enum-poll") {
            gEnumPoll = true;
            continue;
        } else if (a == L"--memory-pieces") {
            pieces = true;
            continue;
        } else if (a == L"--trace-dlls") {
            trace = true;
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
    for (Program& p : programs)
        p.windowClass = windowClassOf(p.kind);
    // Yardsticks first, then the reference, then the launchers, then their traced copies: a
    // round's order.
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

    auto find = [&](Kind kind) {
        for (size_t i = 0; i < programs.size(); ++i)
            if (programs[i].kind == kind)
                return i;
        return size_t{0};
    };
    const size_t ref = find(Kind::Reference);
    if (ref) {
        const size_t traced = find(Kind::Traced), launcher = find(Kind::Launcher);
        bench::Tree description;
        if (!traced || !describeTree(programs[traced], fonts) || !bench::ReadTreeFile(gTreeFile, &description)) {
            printf("no description of the window tree (the reference needs a traced launcher)\n");
            return 3;
        }
        printf("== the window tree: %zu windows (the top-level window and %zu children), %zu font files\n",
               description.nodes.size(), description.nodes.size() - 1, description.fonts.size());
        bool same = sameTree(programs[ref].name.c_str(), description, treeFromOutside(programs[ref], yardstickProfile));
        if (launcher)
            same = sameTree(programs[launcher].name.c_str(), description,
                            treeFromOutside(programs[launcher], yardstickProfile)) &&
                   same;
        if (!same) {
            printf("the trees differ (above): no figures\n");
            for (const Program& p : programs)
                if (p.profile)
                    bench::endServer(p.profile->root());
            return 3;
        }
        printf("  %s and %s: the same classes, class styles, styles, ex-styles, ids and places\n",
               programs[ref].name.c_str(), launcher ? programs[launcher].name.c_str() : "-");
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
    // What each program is compared with: the minimal window, and the reference tree.
    std::vector<size_t> bases{0};
    if (ref)
        bases.push_back(ref);

    printf("== medians of each series of %d rounds (ms); ratios to the minimal window%s\n", kRoundsPerSeries,
           ref ? " and [to the reference tree]" : "");
    for (const auto& m : measures) {
        printf("  %s:\n", m.name);
        for (int sIdx = 0; sIdx < series; ++sIdx) {
            const int from = sIdx * kRoundsPerSeries, to = from + kRoundsPerSeries;
            const double base = median(column(0, from, to, m.field));
            const double tree = ref ? median(column(ref, from, to, m.field)) : -1;
            std::string line = "    series " + std::to_string(sIdx + 1) + ": minimal " + fmt(base);
            for (size_t i = 1; i < programs.size(); ++i) {
                const double v = median(column(i, from, to, m.field));
                line += "  " + programs[i].name + " " + fmt(v);
                if (programs[i].kind != Kind::Also)
                    line += " (" + fmtRatio(base > 0 && v > 0 ? v / base : -1) + ")";
                if (programs[i].kind == Kind::Launcher || programs[i].kind == Kind::Traced)
                    line += " [" + fmtRatio(tree > 0 && v > 0 ? v / tree : -1) + "]";
            }
            printf("%s\n", line.c_str());
        }
    }
    for (size_t b : bases) {
        printf("== ratio to the %s: the %d series' ratios of medians, and each round's own ratio\n",
               b ? "reference tree" : "minimal window", series);
        for (size_t i = 1; i < programs.size(); ++i) {
            if (programs[i].kind == Kind::Also || i == b || (b && programs[i].kind == Kind::Reference))
                continue;
            for (const auto& m : measures) {
                std::vector<double> perSeries, perRound;
                for (int sIdx = 0; sIdx < series; ++sIdx) {
                    const int from = sIdx * kRoundsPerSeries, to = from + kRoundsPerSeries;
                    const double base = median(column(b, from, to, m.field)),
                                 v = median(column(i, from, to, m.field));
                    if (base > 0 && v > 0)
                        perSeries.push_back(v / base);
                }
                for (int k = 0; k < rounds; ++k) {
                    const double base = runs[b][static_cast<size_t>(k)].*m.field;
                    const double v = runs[i][static_cast<size_t>(k)].*m.field;
                    if (base > 0 && v > 0)
                        perRound.push_back(v / base);
                }
                std::string list;
                for (double r : perSeries) {
                    list += ' ';
                    list += fmtRatio(r);
                }
                const double all = median(column(b, 0, rounds, m.field)) > 0
                                       ? median(column(i, 0, rounds, m.field)) / median(column(b, 0, rounds, m.field))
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
    if (trace)
        for (const Program& p : programs)
            if (p.kind == Kind::Traced || p.kind == Kind::Reference || p.kind == Kind::Yardstick)
                traceDlls(p, yardstickProfile);
    printf("== memory (target 8 MB): private committed bytes once idle\n");
    std::vector<Idle> idle(programs.size());
    for (size_t i = 0; i < programs.size(); ++i)
        if (programs[i].kind == Kind::Launcher || programs[i].kind == Kind::Yardstick ||
            programs[i].kind == Kind::Reference)
            idle[i] = idleMemory(programs[i], yardstickProfile);
    // The reference with pieces of the launcher's work taken on after its first paint, each on
    // its own, then all together: what each costs at idle.
    if (ref && pieces) {
        printf("== memory by piece: the reference tree with one piece of the launcher's work more\n");
        const wchar_t* kPieces[] = {L"ole32.dll",
                                    L"com",
                                    L"oleacc.dll,oleaut32.dll",
                                    L"unprotect",
                                    L"bcrypt.dll,crypt32.dll",
                                    L"shell32.dll,shlwapi.dll,shcore.dll",
                                    L"ws2_32.dll",
                                    L"dwmapi.dll",
                                    L"thread",
                                    L"thread-small",
                                    L"thread-ended",
                                    L"com,oleacc.dll,oleaut32.dll,unprotect,shell32.dll,shlwapi.dll,shcore.dll,"
                                    L"ws2_32.dll,dwmapi.dll,thread"};
        for (const wchar_t* piece : kPieces) {
            Program p = programs[ref];
            p.extra = piece;
            p.name = "tree+" + base::Narrow(piece);
            (void)idleMemory(p, yardstickProfile);
        }
    }
    // What a launcher holds that the reference does not.
    if (ref)
        for (size_t i = 0; i < programs.size(); ++i) {
            if (programs[i].kind != Kind::Launcher)
                continue;
            std::string extra;
            for (const auto& mod : idle[i].modules)
                if (!std::binary_search(idle[ref].modules.begin(), idle[ref].modules.end(), mod))
                    extra += " " + base::Narrow(mod);
            printf("  %s: DLLs the reference has not loaded:%s\n", programs[i].name.c_str(), extra.c_str());
        }

    for (const Program& p : programs)
        if (p.profile)
            bench::endServer(p.profile->root());
    return 0;
}
