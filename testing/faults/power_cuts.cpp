// Power cuts: the launcher and every engine process ended with TerminateProcess at a random
// moment of a first start, again and again on one profile. After each cut a normal start must
// end in a complete state with the password that was written first.
//
// Before each cut start the profile is made to look like a first start again, except for the
// password: the app folder holds an older version with its stamp (so the engine is deployed
// again), and the configuration, the marker, the PID file and the ID cache are gone. Whatever a cut left
// behind (temporary files among it) stays for the next start to cope with.

#include <cstdio>
#include <thread>

#include "base/utf.h"
#include "engine/password.h"
#include "testing/faults/cases.h"

namespace faults {
namespace {

enum class Phase { Config, Extract, Server, Anytime };

const char* phaseName(Phase p) {
    switch (p) {
        case Phase::Config: return "the configuration and password writes";
        case Phase::Extract: return "the extraction";
        case Phase::Server: return "the server start";
        case Phase::Anytime: return "a random moment";
    }
    return "";
}

void rearm(const Profile& p) {
    AgeEngineTree(p);
    for (const char* f : {"support.id", "password.stamp", "server.pid"})
        DeleteFileW(base::Widen(p.file(f)).c_str());
    for (const char* f : {"TavikDesk2.toml", "TavikDesk.toml", "TavikDesk_local.toml"})
        DeleteFileW(base::Widen(p.configFile(f)).c_str());
}

// Whether the start has reached the phase's first step.
bool reached(const Profile& p, Phase phase) {
    switch (phase) {
        case Phase::Config:
            // The first configuration file (or its temporary file) has appeared.
            return !ListDir(p.config()).empty();
        case Phase::Extract:
            // The stamp goes right before the archive is written.
            return IsDirectory(p.app()) && !Exists(p.file("app.stamp"));
        case Phase::Server:
            return Exists(p.file("server.pid"));
        case Phase::Anytime:
            return true;
    }
    return true;
}

// What a cut left: unfinished engine files, the stamp, the configuration, temporary files.
std::string describeLeft(const Profile& p, const Archive& a) {
    size_t unfinished = 0;
    for (const auto& [name, content] : a.files) {
        auto on = ReadFileBytes(p.app() + "\\" + name);
        unfinished += !on || *on != content;
    }
    size_t toml = 0, temporary = 0;
    for (const char* f : {"TavikDesk2.toml", "TavikDesk.toml", "TavikDesk_local.toml"})
        toml += Exists(p.configFile(f));
    for (const auto& dir : {p.root(), p.config()})
        for (const auto& name : ListDir(dir))
            temporary += name.find(".tmp") != std::string::npos;
    std::string out = std::to_string(unfinished) + " of " + std::to_string(a.files.size()) + " engine files not (fully) new, ";
    out += Exists(p.file("app.stamp")) ? (ReadFileBytes(p.file("app.stamp")).value_or("") == ExpectedStamp(a)
                                              ? "stamp written, "
                                              : "old stamp, ")
                                       : "no stamp, ";
    out += std::to_string(toml) + " of 3 TOML files";
    if (!Exists(p.file("support.pwd")))
        out += ", no password yet";
    if (temporary)
        out += ", " + std::to_string(temporary) + " temporary file(s)";
    return out;
}

// Removes every file of the root and config folders that is not one of the launcher's own.
void removeLeftovers(const Profile& p, const Archive& a) {
    StateOptions none;
    for (const auto& problem : CheckState(p, a, none)) {
        for (const auto& [prefix, dir] : {std::pair{std::string("left in the root folder: "), p.root()},
                                          std::pair{std::string("left in the config folder: "), p.config()}})
            if (problem.rfind(prefix, 0) == 0)
                RemoveTree(dir + "\\" + problem.substr(prefix.size()));
    }
}

bool validGenerated(const std::string& pw) {
    if (pw.size() != engine::kGeneratedPasswordLength)
        return false;
    for (char ch : pw)
        if (engine::passwordAlphabet.find(ch) == std::string_view::npos)
            return false;
    return true;
}

}  // namespace

int RunPowerCuts(const Campaign& c, int times) {
    const std::string name = "power-cuts";
    printf("  seed %llu, %d cuts\n", static_cast<unsigned long long>(c.seed), times);
    std::mt19937_64 rng(c.seed);
    Profile p = MakeProfile(name);
    std::string password, id;
    std::vector<std::string> newLeftovers, failures;
    int phaseCounts[4] = {};

    for (int i = 1; i <= times; ++i) {
        Phase phase = static_cast<Phase>(rng() % 4);
        ++phaseCounts[static_cast<int>(phase)];
        // Windows of the demo engine's start under Wine: the writes follow one another within
        // milliseconds, the demo archive is out about 20 ms after the old stamp went, the
        // server start takes up to a second.
        std::uniform_int_distribution<int> delayMs(0, phase == Phase::Config    ? 40
                                                      : phase == Phase::Extract ? 25
                                                      : phase == Phase::Server  ? 1200
                                                                                : 4000);
        int delay = delayMs(rng);
        if (i > 1)
            rearm(p);
        std::string cutAt;
        {
            Launcher cut(p);
            if (!cut.started()) {
                failures.push_back("cut " + std::to_string(i) + ": " + cut.startError());
                break;
            }
            // The short phases are watched without sleeping, and the delay is waited out exactly.
            auto step = phase == Phase::Config || phase == Phase::Extract ? 0ms : 1ms;
            bool came = WaitUntil([&] { return reached(p, phase) || !cut.running(); }, 30s, step);
            auto cutTime = Clock::now() + std::chrono::milliseconds(delay);
            while (Clock::now() < cutTime)
                std::this_thread::yield();
            cutAt = Seconds(cut.sinceStart());
            bool stillRunning = cut.running();
            cut.powerCut();
            if (!came || !stillRunning)
                Note("cut " + std::to_string(i) + ": " + (stillRunning ? "the phase never came" : "the launcher had ended"));
        }
        std::string what = "cut " + std::to_string(i) + (phase == Phase::Anytime ? " at " : " during ") +
                           phaseName(phase) + " (+" + std::to_string(delay) + " ms, at " + cutAt + ")";
        Note(what + " left " + describeLeft(p, c.archive));

        std::vector<std::string> problems;
        if (auto stored = StoredPassword(p)) {
            if (password.empty()) {
                password = *stored;
                Note(what + ": the password was first written (" + password + ")");
                if (!validGenerated(password))
                    problems.push_back("the first password '" + password + "' is not one the launcher makes");
            } else if (*stored != password) {
                problems.push_back("support.pwd holds '" + *stored + "' after the cut, not '" + password + "'");
            }
        }

        {
            Launcher normal(p);
            if (password.empty() && WaitUntil([&] { return StoredPassword(p).has_value(); }, 30s)) {
                password = *StoredPassword(p);
                Note(what + ": the password was first written by the next start (" + password + ")");
            }
            if (id.empty() &&
                WaitUntil([&] { return Exists(p.file("app.stamp")) && !EngineProcesses(p).empty(); }, 60s))
                id = EngineID(p.app() + "\\TavikDesk.exe");
            StateOptions o;
            o.password = password;
            o.id = id;
            auto left = WaitSettled(normal, p, c.archive, o, 60s);
            problems.insert(problems.end(), left.begin(), left.end());
            normal.end();
        }
        EndEngines(p);
        std::vector<std::string> others;
        for (const auto& pr : problems) {
            if (pr.rfind("left in ", 0) != 0)
                others.push_back(pr);
            else
                newLeftovers.push_back(what + ": " + pr);
        }
        if (problems.empty())
            Note(what + ": the next start ended complete");
        else
            Note(what + ": " + Join(problems, "; "));
        if (!others.empty())
            failures.push_back(what + ": " + others.front());
        // A file the next start did not remove is counted here, at the cut that left it, and
        // then removed, so that every later cut is judged on its own.
        if (others.size() < problems.size())
            removeLeftovers(p, c.archive);
    }
    Note("phases: " + std::to_string(phaseCounts[0]) + " configuration, " + std::to_string(phaseCounts[1]) +
         " extraction, " + std::to_string(phaseCounts[2]) + " server start, " + std::to_string(phaseCounts[3]) +
         " at a random moment");
    std::vector<std::string> verdict;
    if (!newLeftovers.empty())
        verdict.push_back(std::to_string(newLeftovers.size()) + " file(s) left behind that no later start removed; first: " +
                          newLeftovers.front());
    if (!failures.empty())
        verdict.push_back(std::to_string(failures.size()) + " of " + std::to_string(times) +
                          " cuts left a state the next start did not complete; first: " + failures.front());
    return ReportAndTidy(name + " (seed " + std::to_string(c.seed) + ", " + std::to_string(times) + " cuts)", verdict, p);
}

}  // namespace faults
