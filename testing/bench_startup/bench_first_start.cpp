// bench_first_start <launcher.exe> <folder for the profiles> [runs]
//
// The first minute on a clean profile: starts the launcher on a fresh profile (three by
// default, one after another) and times, from CreateProcess, its visible window, the engine
// tree deployed (app.stamp written after the extraction), the ID label showing digits and the
// badge leaving its connecting text. A rendezvous stand-in listens on 127.0.0.1:21116 when the
// port is free, so the badge can turn green. Every launcher and engine server it started is
// ended. The texts are read from the system's copy of each window's text (no message to the
// launcher's busy UI thread).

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
            std::wstring badge = textOf(nthChild(mw, 3));
            if (f.badge < 0 && !badge.empty() && badge != connecting) {
                f.badge = ms();
                f.online = badge == online;
            }
            if (f.id < 0 && hasDigit(textOf(nthChild(nthChild(mw, 4), 1))))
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

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc < 3) {
        fprintf(stderr, "usage: bench_first_start <launcher.exe> <folder for the profiles> [runs]\n");
        return 2;
    }
    const std::wstring launcher = argv[1], parent = argv[2];
    const int runs = argc > 3 ? _wtoi(argv[3]) : 3;
    CreateDirectoryW(parent.c_str(), nullptr);
    rendezvous::Listener listener;
    printf("rendezvous listener on 127.0.0.1:21116: %s\n",
           listener.start() ? "ours" : "port taken (the badge shows whatever listens there)");
    printf("clean profile  window  deployed  ID shown  badge   ID-deployed  badge-window  (ms from CreateProcess)\n");
    double worstID = -1, worstBadge = -1;
    bool complete = true;
    for (int i = 0; i < runs; ++i) {
        const std::wstring profile = parent + L"\\first-" + std::to_wstring(i + 1);
        FirstMinute f = measure(launcher, profile);
        const bool ok = f.window >= 0 && f.deployed >= 0 && f.id >= 0 && f.badge >= 0;
        complete = complete && ok;
        const double idLag = ok ? f.id - f.deployed : -1, badgeLag = ok ? f.badge - f.window : -1;
        if (ok) {
            worstID = std::max(worstID, idLag);
            worstBadge = std::max(worstBadge, badgeLag);
        }
        printf("%13d  %s    %s     %s   %s %-6s %s        %s\n", i + 1, fmt(f.window).c_str(), fmt(f.deployed).c_str(),
               fmt(f.id).c_str(), fmt(f.badge).c_str(), f.badge < 0 ? "" : (f.online ? "green" : "red"),
               fmt(idLag).c_str(), fmt(badgeLag).c_str());
        // Wine cleans up an ended launcher's tray icon before the next program's first window.
        Sleep(5000);
    }
    if (complete) {
        printf("ID after deployment: at most %.0f ms (target <= 1000)\n", worstID);
        printf("badge after window: at most %.0f ms (target <= 1000)\n", worstBadge);
    } else {
        printf("a run did not show all four within 30 s\n");
    }
    return complete ? 0 : 1;
}
