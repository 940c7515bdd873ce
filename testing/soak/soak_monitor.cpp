// soak_monitor <minutes> [kill-every-minutes] [toggle-every-minutes]
//
// The real launcher (TavikDesk.exe beside this program) for <minutes> on a warm profile with its
// window shown. The engine server is killed every 5 minutes (20 s past the minute) and the
// rendezvous listener, a TCP listener of our own on 127.0.0.1:21116, goes off and on every 3
// minutes (40 s past the minute). Once a minute it prints the launcher's handle count, GDI and
// USER objects, threads, private memory and the number of engine servers; after every kill and
// every switch of the listener it checks the window's badge and ID from outside.
//
// At the end: the first and last value of each figure, whether each stayed flat from minute 5
// on, whether exactly one engine server runs, and whether the badge and the ID were right after
// every event. Exit code 0 when all of that holds.

#include <winsock2.h>
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/utf.h"
#include "testing/faults/harness.h"
#include "testing/rendezvous/listener.h"

namespace {

using namespace faults;

constexpr char kBadgeOnline[] = "● متصل به سرور تاویک";
constexpr char kBadgeOffline[] = "● قطع از سرور تاویک";

// Whether anything accepts on 127.0.0.1:21116 now: what the badge must say.
bool portAccepts() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(21116);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    closesocket(s);
    return ok;
}

// Where a figure comes from. Wine 8 answers GetProcessHandleCount and GetGuiResources with 0
// whatever the process holds; there the figures are read from what Wine does keep.
struct Sources {
    const char* handles = "GetProcessHandleCount";
    const char* gdi = "GetGuiResources";
    const char* user = "GetGuiResources";
};

// The process's entries in the system handle table (SystemHandleInformation; its process ids
// are 16 bits wide, as Wine's are).
DWORD systemTableHandles(DWORD pid) {
    struct Entry {
        USHORT pid;
        USHORT backTrace;
        UCHAR type;
        UCHAR flags;
        USHORT handle;
        PVOID object;
        ULONG access;
    };
    std::vector<char> buf(1 << 20);
    ULONG len = 0;
    NTSTATUS st;
    while ((st = NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(16), buf.data(),
                                          static_cast<ULONG>(buf.size()), &len)) == static_cast<NTSTATUS>(0xC0000004))
        buf.resize(buf.size() * 2);
    if (st != 0)
        return 0;
    ULONG count = *reinterpret_cast<ULONG*>(buf.data());
    auto* e = reinterpret_cast<Entry*>(buf.data() + sizeof(void*));
    DWORD n = 0;
    for (ULONG i = 0; i < count; ++i)
        n += e[i].pid == static_cast<USHORT>(pid);
    return n;
}

// GDI objects in use in the process's GDI handle table (the PEB's GdiSharedHandleTable, 64K
// cells of 24 bytes; Wine keeps one per process and clears a cell's type when it is freed).
DWORD gdiTableObjects(HANDLE process) {
#pragma pack(push, 1)
    struct Cell {
        UINT64 object;
        USHORT pid, lock, unique, type;
        UINT64 user;
    };
#pragma pack(pop)
    static_assert(sizeof(Cell) == 24);
    PROCESS_BASIC_INFORMATION pbi{};
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &pbi, sizeof pbi, nullptr) != 0)
        return 0;
    void* table = nullptr;
    SIZE_T n = 0;
    if (!ReadProcessMemory(process, reinterpret_cast<char*>(pbi.PebBaseAddress) + 0xF8, &table, sizeof table, &n) ||
        !table)
        return 0;
    std::vector<Cell> cells(0x10000);
    if (!ReadProcessMemory(process, table, cells.data(), cells.size() * sizeof(Cell), &n))
        return 0;
    DWORD used = 0;
    for (const auto& c : cells)
        used += c.type != 0;
    return used;
}

// The process's windows: top-level ones, their descendants, and message-only ones.
DWORD windowsOf(DWORD pid) {
    struct Count {
        DWORD pid;
        DWORD n;
    } c{pid, 0};
    auto own = [](HWND h, DWORD want) {
        DWORD p = 0;
        GetWindowThreadProcessId(h, &p);
        return p == want;
    };
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            auto* c = reinterpret_cast<Count*>(lp);
            DWORD p = 0;
            GetWindowThreadProcessId(h, &p);
            if (p != c->pid)
                return TRUE;
            ++c->n;
            EnumChildWindows(
                h,
                [](HWND, LPARAM lp2) -> BOOL {
                    ++reinterpret_cast<Count*>(lp2)->n;
                    return TRUE;
                },
                lp);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&c));
    for (HWND h = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); h;
         h = FindWindowExW(HWND_MESSAGE, h, nullptr, nullptr))
        c.n += own(h, pid);
    return c.n;
}

struct Sample {
    int minute = 0;
    DWORD handles = 0, gdi = 0, user = 0;
    size_t threads = 0;
    double privateMB = 0;
    size_t servers = 0;
};

Sample sample(const Launcher& l, const Profile& p, int minute, Sources* src) {
    Sample s;
    s.minute = minute;
    if (!GetProcessHandleCount(l.process(), &s.handles) || s.handles == 0) {
        s.handles = systemTableHandles(l.pid());
        src->handles = "the system handle table";
    }
    s.gdi = GetGuiResources(l.process(), GR_GDIOBJECTS);
    if (s.gdi == 0) {
        s.gdi = gdiTableObjects(l.process());
        src->gdi = "the GDI handle table";
    }
    s.user = GetGuiResources(l.process(), GR_USEROBJECTS);
    if (s.user == 0) {
        s.user = windowsOf(l.pid());
        src->user = "its windows only (menus and icons are not visible from outside under Wine)";
    }
    s.threads = ThreadCount(l.pid());
    PROCESS_MEMORY_COUNTERS_EX m{};
    m.cb = sizeof m;
    if (GetProcessMemoryInfo(l.process(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&m), sizeof m))
        // Wine reports PrivateUsage as 0 and keeps PagefileUsage up to date (README, Wine notes).
        s.privateMB = static_cast<double>(m.PrivateUsage ? m.PrivateUsage : m.PagefileUsage) / (1024.0 * 1024.0);
    s.servers = ServerProcesses(p).size();
    return s;
}

// Waits until the window shows the ID and the badge the port's state calls for; what it shows
// otherwise.
std::string checkWindow(const Launcher& l, const std::string& id, std::chrono::milliseconds limit) {
    std::string wrong;
    bool ok = WaitUntil(
        [&] {
            WindowTexts t = ReadWindow(l.window(true));
            const char* badge = portAccepts() ? kBadgeOnline : kBadgeOffline;
            if (!t.ok)
                wrong = "no window";
            else if (t.id != GroupedID(id))
                wrong = "ID '" + t.id + "'";
            else if (t.badge != badge)
                wrong = "badge '" + t.badge + "' while the port " + (portAccepts() ? "accepts" : "refuses");
            else
                wrong.clear();
            return wrong.empty();
        },
        limit, 250ms);
    return ok ? "" : wrong;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int minutes = argc > 1 ? _wtoi(argv[1]) : 30;
    int killEvery = argc > 2 ? _wtoi(argv[2]) : 5;
    int toggleEvery = argc > 3 ? _wtoi(argv[3]) : 3;
    LocalFree(argv);
    if (minutes < 1 || killEvery < 1 || toggleEvery < 1) {
        fprintf(stderr, "usage: soak_monitor <minutes> [kill-every-minutes] [toggle-every-minutes]\n");
        return 2;
    }
    auto archive = LoadEngineArchive(LauncherExe());
    if (!archive.ok()) {
        fprintf(stderr, "soak: %s\n", archive.error.message().c_str());
        return 2;
    }
    RemoveTree(WorkDir() + "\\soak");
    Profile p = MakeProfileAt(WorkDir() + "\\soak", WorkDir() + "\\soak\\Local", WorkDir() + "\\soak\\Roaming");
    std::vector<std::string> problems;

    rendezvous::Listener listener;
    if (!listener.start())
        printf("listener: port 21116 is taken by another program; the badge is checked against the port as it is\n");

    // Warm the profile: engine deployed, ID cached, server running; the launcher exits by its
    // tray menu and leaves the server, as it does for a person.
    StateOptions o;
    {
        Launcher warm(p);
        if (!WaitUntil([&] { return StoredPassword(p).has_value() && Exists(p.file("app.stamp")); }, 90s)) {
            printf("soak: the warm-up start wrote no password or stamp\n");
            return 1;
        }
        o.password = *StoredPassword(p);
        o.id = EngineID(p.app() + "\\TavikDesk.exe");
        auto left = WaitSettled(warm, p, archive.value, o, 90s);
        if (!left.empty()) {
            printf("soak: the warm-up start did not settle: %s\n", Join(left, "; ").c_str());
            return 1;
        }
        warm.end();
    }
    printf("warm profile: engine deployed, ID %s cached, server running\n", o.id.c_str());

    Launcher l(p);
    if (!l.waitWindow(30s)) {
        printf("soak: no window\n");
        return 1;
    }
    if (auto wrong = checkWindow(l, o.id, 30s); !wrong.empty())
        problems.push_back("at the start: " + wrong);
    auto t0 = Clock::now();
    auto at = [&](int minute, int second) { return t0 + std::chrono::minutes(minute) + std::chrono::seconds(second); };
    printf("%-7s %8s %5s %5s %8s %12s %8s\n", "minute", "handles", "gdi", "user", "threads", "private MB", "servers");

    std::vector<Sample> samples;
    Sources sources;
    int kills = 0, killsRight = 0, toggles = 0, togglesRight = 0;
    for (int minute = 0; minute <= minutes; ++minute) {
        std::this_thread::sleep_until(at(minute, 0));
        if (!l.running()) {
            problems.push_back("the launcher ended at minute " + std::to_string(minute));
            break;
        }
        Sample s = sample(l, p, minute, &sources);
        samples.push_back(s);
        if (minute == 0)
            printf("  (handles from %s; GDI objects from %s; USER objects from %s)\n", sources.handles, sources.gdi,
                   sources.user);
        printf("%-7d %8lu %5lu %5lu %8zu %12.2f %8zu\n", minute, static_cast<unsigned long>(s.handles),
               static_cast<unsigned long>(s.gdi), static_cast<unsigned long>(s.user), s.threads, s.privateMB,
               s.servers);
        fflush(stdout);
        if (minute == minutes)
            break;
        if (minute > 0 && minute % killEvery == 0) {
            std::this_thread::sleep_until(at(minute, 20));
            auto servers = ServerProcesses(p);
            for (DWORD pid : servers)
                EndProcess(pid);
            ++kills;
            auto killed = Clock::now();
            bool back = WaitUntil([&] { return ServerProcesses(p).size() == 1; }, 60s, 100ms);
            auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed);
            std::string wrong = back ? checkWindow(l, o.id, 15s) : "no new server within 60 s";
            printf("  kill %d (%zu server%s): %s%s\n", kills, servers.size(), servers.size() == 1 ? "" : "s",
                   back ? ("a new server after " + Seconds(after)).c_str() : "",
                   wrong.empty() ? ", badge and ID right" : (": " + wrong).c_str());
            if (wrong.empty())
                ++killsRight;
            else
                problems.push_back("after kill " + std::to_string(kills) + ": " + wrong);
        }
        if (minute > 0 && minute % toggleEvery == 0) {
            std::this_thread::sleep_until(at(minute, 40));
            if (listener.on())
                listener.stop();
            else if (!listener.start())
                printf("  listener: port 21116 is taken by another program\n");
            ++toggles;
            // A round is 3 s once the ID is known, the probe at most 2 s more.
            std::string wrong = checkWindow(l, o.id, 10s);
            printf("  listener %s: %s\n", listener.on() ? "on" : "off",
                   wrong.empty() ? "badge followed" : wrong.c_str());
            if (wrong.empty())
                ++togglesRight;
            else
                problems.push_back("after listener switch " + std::to_string(toggles) + ": " + wrong);
        }
    }

    // Flat from minute 5 on: the last value no more than a little above the one at minute 5,
    // and no excursion beyond twice that.
    struct Figure {
        const char* name;
        double (*get)(const Sample&);
        double tolerance;
        const char* unit;
    };
    const Figure figures[] = {
        {"handles", [](const Sample& s) { return static_cast<double>(s.handles); }, 8, ""},
        {"GDI objects", [](const Sample& s) { return static_cast<double>(s.gdi); }, 4, ""},
        {"USER objects", [](const Sample& s) { return static_cast<double>(s.user); }, 4, ""},
        {"threads", [](const Sample& s) { return static_cast<double>(s.threads); }, 2, ""},
        {"private memory", [](const Sample& s) { return s.privateMB; }, 0.5, " MB"},
    };
    printf("\nsummary over %d minutes (%d server kills, %d listener switches)\n", minutes, kills, toggles);
    if (samples.size() > 6) {
        const Sample& from = samples[5];
        for (const auto& f : figures) {
            double first = f.get(samples.front()), base = f.get(from), last = f.get(samples.back()), top = base;
            for (size_t i = 5; i < samples.size(); ++i)
                top = std::max(top, f.get(samples[i]));
            bool flat = last - base <= f.tolerance && top - base <= 2 * f.tolerance;
            printf("  %-15s first %8.2f%s  minute 5 %8.2f%s  last %8.2f%s  highest after minute 5 %8.2f%s  %s\n",
                   f.name, first, f.unit, base, f.unit, last, f.unit, top, f.unit, flat ? "flat" : "GROWS");
            if (!flat)
                problems.push_back(std::string(f.name) + " grows from " + std::to_string(base) + " to " +
                                   std::to_string(last));
        }
    } else {
        problems.push_back("too short to judge flatness (fewer than 7 samples)");
    }
    size_t servers = ServerProcesses(p).size();
    printf("  engine servers at the end: %zu\n", servers);
    if (servers != 1)
        problems.push_back(std::to_string(servers) + " engine servers at the end");
    printf("  badge and ID right after %d of %d kills and %d of %d listener switches\n", killsRight, kills,
           togglesRight, toggles);
    l.end();
    EndEngines(p);
    if (problems.empty()) {
        printf("soak: held\n");
        RemoveTree(p.home);
        return 0;
    }
    printf("soak: FAILED \xE2\x80\x94 %s\n", Join(problems, "; ").c_str());
    return 1;
}
