// bench_first_start <launcher.exe> <folder for the profiles> [runs per cost]
//
// The first minute on a clean profile, at two costs of Windows PowerShell: the stand-in
// PowerShell (testing/fake_powershell) answers at once, then only after 2 s
// (TAVIK_FAKE_PS_DELAY), as Windows PowerShell 5.1 with its WMI connection can take. The two
// alternate, five runs each by default, every run on a fresh profile. Each run times, from
// CreateProcess, the launcher's visible window, the engine tree deployed (app.stamp written after
// the extraction), the badge leaving its connecting text and the ID label showing digits; the
// summary gives the badge and the ID after the window for each cost side by side (median, with
// the least and the most), against the targets of 0.5 s and 1.0 s. A rendezvous stand-in listens
// on 127.0.0.1:21116 when the port is free, so the badge can turn green. Every launcher and engine
// server it started is ended. The texts are read from the system's copy of each window's text (no
// message to the launcher's busy UI thread).

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "testing/bench_startup/bench_launch.h"
#include "testing/rendezvous/listener.h"
#include "ui/texts.h"

namespace {

using Clock = std::chrono::steady_clock;

std::wstring textOf(HWND h) {
    wchar_t buf[256] = {};
    if (h)
        InternalGetWindowText(h, buf, 256);
    return buf;
}

HWND nthChild(HWND parent, int n) {
    HWND c = parent ? GetWindow(parent, GW_CHILD) : nullptr;
    for (int i = 0; c && i < n; ++i)
        c = GetWindow(c, GW_HWNDNEXT);
    return c;
}

bool hasDigit(const std::wstring& s) {
    for (wchar_t c : s)
        if (c >= L'0' && c <= L'9')
            return true;
    return false;
}

bool fileExists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

struct FirstMinute {
    double window = -1, deployed = -1, id = -1, badge = -1;
    bool online = false;
};

FirstMinute measure(const std::wstring& launcher, const std::wstring& profile) {
    FirstMinute f;
    bench::Profile p(profile);
    const std::wstring stamp = p.root() + L"\\app.stamp";
    const std::wstring connecting = base::Widen(ui::texts::kBadgeConnecting);
    const std::wstring online = base::Widen(ui::texts::kBadgeOnline);
    auto t0 = Clock::now();
    bench::Started s = bench::start(launcher, profile, p.env());
    if (!s.process)
        return f;
    auto ms = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
    HWND mw = nullptr;
    while (Clock::now() - t0 < std::chrono::seconds(30) &&
           (f.window < 0 || f.deployed < 0 || f.id < 0 || f.badge < 0)) {
        if (WaitForSingleObject(s.process.get(), 0) == WAIT_OBJECT_0)
            break;
        if (!mw && (mw = bench::visibleMainWindow(s.pid)))
            f.window = ms();
        if (f.deployed < 0 && fileExists(stamp))
            f.deployed = ms();
        if (mw) {
            // Window children: logo, title, guide, badge, ID card (caption, ID, copy button), ...
            std::wstring badge = textOf(nthChild(mw, 2));
            if (f.badge < 0 && !badge.empty() && badge != connecting) {
                f.badge = ms();
                f.online = badge == online;
            }
            if (f.id < 0 && hasDigit(textOf(nthChild(nthChild(mw, 3), 0))))
                f.id = ms();
        }
        Sleep(2);
    }
    bench::end(s);
    bench::endServer(p.root());
    return f;
}

std::string fmt(double ms) {
    char buf[32];
    snprintf(buf, sizeof buf, ms < 0 ? "    -" : "%5.0f", ms);
    return buf;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? -1 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "median (least-most)" of the figures, or "-" when there are none.
std::string spread(const std::vector<double>& v) {
    if (v.empty())
        return "                -";
    char buf[64];
    snprintf(buf, sizeof buf, "%5.0f (%5.0f-%5.0f)", median(v), *std::min_element(v.begin(), v.end()),
             *std::max_element(v.begin(), v.end()));
    return buf;
}

struct Cost {
    const wchar_t* delay;  // TAVIK_FAKE_PS_DELAY
    const char* label;
    std::vector<double> window, badgeLag, idLag;
    int incomplete = 0;
};

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc < 3) {
        fprintf(stderr, "usage: bench_first_start <launcher.exe> <folder for the profiles> [runs per cost]\n");
        return 2;
    }
    const std::wstring launcher = argv[1], parent = argv[2];
    const int runs = argc > 3 ? std::max(1, _wtoi(argv[3])) : 5;
    CreateDirectoryW(parent.c_str(), nullptr);
    rendezvous::Listener listener;
    printf("rendezvous listener on 127.0.0.1:21116: %s\n",
           listener.start() ? "ours" : "port taken (the badge shows whatever listens there)");
    printf("%d runs per PowerShell cost, alternating, each on a clean profile\n", runs);
    printf("run  PowerShell  window  deployed  badge        ID shown   badge-window  ID-window  (ms from CreateProcess)\n");
    Cost costs[] = {{L"0", "   0 ms", {}, {}, {}, 0}, {L"2000", "2000 ms", {}, {}, {}, 0}};
    for (int i = 0; i < runs; ++i) {
        for (Cost& cost : costs) {
            // The launcher's environment block is this process's with the profile's folders, so
            // the stand-in PowerShell it starts inherits the cost.
            SetEnvironmentVariableW(L"TAVIK_FAKE_PS_DELAY", cost.delay);
            const std::wstring profile =
                parent + L"\\first-" + std::to_wstring(i + 1) + L"-ps" + std::wstring(cost.delay);
            FirstMinute f = measure(launcher, profile);
            const bool ok = f.window >= 0 && f.id >= 0 && f.badge >= 0;
            const double badgeLag = ok ? f.badge - f.window : -1, idLag = ok ? f.id - f.window : -1;
            if (ok) {
                cost.window.push_back(f.window);
                cost.badgeLag.push_back(badgeLag);
                cost.idLag.push_back(idLag);
            } else {
                ++cost.incomplete;
            }
            printf("%3d  %s     %s    %s     %s %-6s %s      %s         %s\n", i + 1, cost.label,
                   fmt(f.window).c_str(), fmt(f.deployed).c_str(), fmt(f.badge).c_str(),
                   f.badge < 0 ? "" : (f.online ? "green" : "red"), fmt(f.id).c_str(), fmt(badgeLag).c_str(),
                   fmt(idLag).c_str());
            fflush(stdout);
            // Wine cleans up an ended launcher's tray icon before the next program's first window.
            Sleep(5000);
        }
    }
    SetEnvironmentVariableW(L"TAVIK_FAKE_PS_DELAY", nullptr);

    printf("\nafter the window, median (least-most) in ms   PowerShell 0 ms         PowerShell 2000 ms\n");
    printf("window from CreateProcess                     %s   %s\n", spread(costs[0].window).c_str(),
           spread(costs[1].window).c_str());
    printf("badge after the window (target <= 500)        %s   %s\n", spread(costs[0].badgeLag).c_str(),
           spread(costs[1].badgeLag).c_str());
    printf("ID after the window (target <= 1000)          %s   %s\n", spread(costs[0].idLag).c_str(),
           spread(costs[1].idLag).c_str());
    bool complete = true;
    for (const Cost& cost : costs) {
        if (cost.incomplete) {
            complete = false;
            printf("PowerShell %s: %d runs did not show the window, badge and ID within 30 s\n", cost.label,
                   cost.incomplete);
        }
        auto over = [](const std::vector<double>& lags, double limit) {
            return std::count_if(lags.begin(), lags.end(), [&](double lag) { return lag > limit; });
        };
        const bool medians = !cost.badgeLag.empty() && median(cost.badgeLag) <= 500 && median(cost.idLag) <= 1000;
        printf("PowerShell %s: targets %s at the median; runs over: badge %d, ID %d of %zu\n", cost.label,
               medians ? "met" : "NOT met", static_cast<int>(over(cost.badgeLag, 500)),
               static_cast<int>(over(cost.idLag, 1000)), cost.idLag.size());
    }
    return complete ? 0 : 1;
}
