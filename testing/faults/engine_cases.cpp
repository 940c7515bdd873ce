// The engine misbehaving: questions that hang, answers of 100 MiB, failed runs with and
// without output, a server that ends at once, and a PowerShell that never answers (which a
// normal start must not run at all).

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "base/utf.h"
#include "drive/ps_record.h"
#include "testing/faults/cases.h"

namespace faults {
namespace {

constexpr auto kWindowLimit = 5s;
constexpr char kFallbackVersion[] = "1.4.9";
constexpr char kDemoVersion[] = "1.4.2";
constexpr char kPreparing[] = "در حال آماده" "\u200C" "سازی…";
constexpr char kPlaceholder[] = "— — — —";

// How many of the profile's engine processes have `arg` on their command line.
size_t enginesWith(const Profile& p, const std::string& arg) {
    size_t n = 0;
    for (DWORD pid : EngineProcesses(p))
        n += CommandLineOf(pid).find(arg) != std::string::npos;
    return n;
}

size_t peakMemoryMB(HANDLE process) {
    PROCESS_MEMORY_COUNTERS_EX m{};
    m.cb = sizeof m;
    if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&m), sizeof m))
        return 0;
    // Wine leaves PrivateUsage at 0; its page-file figures follow private allocations, as
    // they do on Windows.
    return m.PeakPagefileUsage >> 20;
}

bool footerNames(const std::string& footer, const std::string& version) {
    return footer.find("RustDesk " + version + "  ") != std::string::npos;
}

struct Watch {
    size_t maxQuestions = 0;   // engine --get-id and --version runs at once
    size_t maxPowerShell = 0;  // PowerShell runs of the launcher's own tree at once
    size_t maxThreads = 0;
    bool unresponsive = false;
    std::string unresponsiveAt;
};

// Watches the launcher for `d`, sampling every 250 ms.
Watch watch(const Launcher& l, const Profile& p, HWND mw, std::chrono::milliseconds d) {
    Watch w;
    auto until = Clock::now() + d;
    while (Clock::now() < until && l.running()) {
        w.maxQuestions = std::max(w.maxQuestions, enginesWith(p, "--get-id") + enginesWith(p, "--version"));
        w.maxPowerShell = std::max(w.maxPowerShell, l.tree("powershell.exe").size());
        w.maxThreads = std::max(w.maxThreads, ThreadCount(l.pid()));
        if (mw && !w.unresponsive && !Responsive(mw, 3s)) {
            w.unresponsive = true;
            w.unresponsiveAt = Seconds(l.sinceStart());
        }
        Sleep(250);
    }
    return w;
}

void checkWatch(const Watch& w, std::vector<std::string>& problems, size_t questions, size_t powershells) {
    Note("at most " + std::to_string(w.maxQuestions) + " engine questions and " + std::to_string(w.maxPowerShell) +
         " PowerShell runs at once, " + std::to_string(w.maxThreads) + " launcher threads");
    if (w.unresponsive)
        problems.push_back("the window did not answer for 3 s (at " + w.unresponsiveAt + ")");
    if (w.maxQuestions > questions)
        problems.push_back(std::to_string(w.maxQuestions) + " engine questions ran at once (piled up)");
    if (w.maxPowerShell > powershells)
        problems.push_back(powershells == 0 ? std::string("PowerShell ran, where none may run")
                                            : std::to_string(w.maxPowerShell) + " PowerShell runs at once (piled up)");
}

// Starts the launcher on `p` with `env` and waits for its window; the window or null.
HWND startAndWait(Launcher& l, std::vector<std::string>& problems, std::chrono::milliseconds limit = kWindowLimit) {
    if (!l.started()) {
        problems.push_back(l.startError());
        return nullptr;
    }
    HWND mw = l.waitWindow(limit);
    if (mw) {
        Note("window after " + Seconds(l.sinceStart()));
        return mw;
    }
    HWND late = l.waitWindow(40s);
    problems.push_back(late ? "the window came after " + Seconds(l.sinceStart()) + " (limit " + Seconds(limit) + ")"
                            : "no window within " + Seconds(limit + 40s));
    return late;
}

}  // namespace

int RunEngineCase(const Campaign& c, const std::string& name, const std::vector<std::string>& args) {
    const std::string label = "engine:" + name;
    std::vector<std::string> problems;
    const bool fresh = name == "powershell-hangs";
    Profile p;
    std::string password, id;
    if (fresh) {
        p = MakeProfile("engine-" + name);
    } else {
        auto warm = WarmCopy(c, "engine-" + name);
        if (!warm.ok())
            return Report(label, {"no warm profile: " + warm.error.message()});
        p = warm.value.profile;
        password = warm.value.password;
        id = warm.value.id;
        // The engine is asked for its ID again, on the window's thread first.
        if (name != "server-exits")
            DeleteFileW(base::Widen(p.file("support.id")).c_str());
    }

    struct Question {
        Env env;
        bool idShown;          // the window gets to show the ID
        const char* version;   // the footer's version
    };
    Question q;
    if (name == "get-id-hang") {
        q = {{{"TAVIK_DEMO_GETID", "hang"}}, false, kDemoVersion};
    } else if (name == "version-hang") {
        q = {{{"TAVIK_DEMO_VERSION", "hang"}}, true, kFallbackVersion};
    } else if (name == "get-id-flood") {
        q = {{{"TAVIK_DEMO_GETID", "flood"}}, true, kDemoVersion};
    } else if (name == "version-flood") {
        q = {{{"TAVIK_DEMO_VERSION", "flood"}}, true, kDemoVersion};
    } else if (name == "exit-with-answer") {
        q = {{{"TAVIK_DEMO_EXIT", "7"}}, true, kDemoVersion};
    } else if (name == "exit-with-error") {
        q = {{{"TAVIK_DEMO_GETID", "fail"}, {"TAVIK_DEMO_VERSION", "fail"}}, false, kFallbackVersion};
    } else if (name == "exit-silent") {
        q = {{{"TAVIK_DEMO_GETID", "none"}, {"TAVIK_DEMO_VERSION", "none"}, {"TAVIK_DEMO_EXIT", "3"}}, false,
             kFallbackVersion};
    } else if (name != "server-exits" && name != "powershell-hangs") {
        return Report(label, {"unknown engine case"});
    }

    if (name == "server-exits") {
        // The rounds start a server that never comes up again and again; each try waits out the
        // 8 s deadline, so a minute allows about eight, never a pile of them.
        int seconds = args.empty() ? 60 : std::max(20, atoi(args[0].c_str()));
        std::string log = p.home + "\\engine-starts.log";
        Launcher l(p, {{"TAVIK_DEMO_SERVER", "exit"}, {"TAVIK_DEMO_LOG", log}});
        HWND mw = startAndWait(l, problems);
        Watch w = watch(l, p, mw, std::chrono::seconds(seconds));
        checkWatch(w, problems, 2, 2);
        size_t starts = 0;
        if (auto text = ReadFileBytes(log))
            for (size_t at = 0; (at = text->find(" --server", at)) != std::string::npos; ++at)
                ++starts;
        size_t allowed = static_cast<size_t>(seconds) / 8 + 2;
        Note(std::to_string(starts) + " server starts in " + std::to_string(seconds) + " s (at most " +
             std::to_string(allowed) + " allowed)");
        if (starts < 2)
            problems.push_back("the server was not started again after it ended (" + std::to_string(starts) +
                               " starts)");
        if (starts > allowed)
            problems.push_back(std::to_string(starts) + " server starts in " + std::to_string(seconds) +
                               " s, more than the 8 s deadline allows");
        if (l.running() && mw) {
            WindowTexts t = ReadWindow(mw);
            if (t.id != GroupedID(id))
                problems.push_back("the window shows the ID '" + t.id + "'");
        }
        l.end();
    } else if (name == "powershell-hangs") {
        // Every PowerShell run hangs. A normal start runs none (the launcher finds and ends the
        // engine's processes itself): the window does not wait, no PowerShell starts, and the
        // server comes up as on any first start. Only the full-access button still runs it.
        const std::string log = p.home + "\\ps.log";
        Launcher l(p, {{"TAVIK_FAKE_PS", "hang"}, {"TAVIK_FAKE_PS_LOG", log}});
        HWND mw = startAndWait(l, problems);
        auto seen = Clock::now();
        bool up = false;
        Watch w;
        auto add = [&](const Watch& part) {
            w.maxQuestions = std::max(w.maxQuestions, part.maxQuestions);
            w.maxPowerShell = std::max(w.maxPowerShell, part.maxPowerShell);
            w.maxThreads = std::max(w.maxThreads, part.maxThreads);
            if (part.unresponsive && !w.unresponsive)
                w.unresponsiveAt = part.unresponsiveAt;
            w.unresponsive = w.unresponsive || part.unresponsive;
        };
        while (Clock::now() - seen < 60s && l.running() && !up) {
            add(watch(l, p, mw, 1s));
            up = ServerProcesses(p).size() == 1 && StoredPassword(p).has_value() &&
                 ReadFileBytes(p.file("password.stamp")).value_or("") == Digest(*StoredPassword(p));
        }
        if (!up) {
            problems.push_back("no engine server came up within 60 s of the window");
        } else {
            Note("server up after " + Seconds(l.sinceStart()));
            StateOptions o;
            o.password = *StoredPassword(p);
            o.id = EngineID(p.app() + "\\TavikDesk.exe");
            auto left = WaitSettled(l, p, c.archive, o, 60s);
            problems.insert(problems.end(), left.begin(), left.end());
            add(watch(l, p, mw, 5s));  // a few rounds of the refresh loop on top
        }
        checkWatch(w, problems, 2, 0);
        size_t runs = drive::ReadPsRecord(log).runs.size();
        Note(std::to_string(runs) + " PowerShell runs recorded");
        if (runs > 0)
            problems.push_back(std::to_string(runs) + " PowerShell runs on a normal start");
        l.end();
    } else {
        Launcher l(p, q.env);
        HWND mw = startAndWait(l, problems);
        Watch w = watch(l, p, mw, 20s);
        // One question from the window's start and one from a round at most.
        checkWatch(w, problems, 2, 2);
        if (mw && l.running()) {
            WindowTexts t = ReadWindow(mw);
            if (!footerNames(t.footer, q.version))
                problems.push_back("the footer is '" + t.footer + "', not version " + q.version);
            if (q.idShown && t.id != GroupedID(id))
                problems.push_back("the window shows the ID '" + t.id + "', not " + id);
            // The rounds' first answer comes after their own bounded wait for the engine.
            if (!q.idShown && t.id != kPreparing && t.id != kPlaceholder)
                problems.push_back("the window shows '" + t.id + "' while no ID is known");
            if (!q.idShown && Exists(p.file("support.id")))
                problems.push_back("support.id was written without an answer");
            size_t peak = peakMemoryMB(l.process());
            Note("peak memory " + std::to_string(peak) + " MB");
            if (peak > 32)
                problems.push_back("peak memory " + std::to_string(peak) + " MB: the answer was kept whole");
            StateOptions o;
            o.password = password;
            o.id = q.idShown ? id : "";
            auto left = WaitSettled(l, p, c.archive, o, 30s);
            problems.insert(problems.end(), left.begin(), left.end());
        }
        l.end();
    }
    EndEngines(p);
    return ReportAndTidy(label, problems, p);
}

}  // namespace faults
