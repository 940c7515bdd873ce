// Power cuts during "رمز جدید": a settled launcher is asked for a new password and then it and
// every engine process are ended with TerminateProcess at a random moment of the change, again
// and again on one profile. support.pwd must then hold the old password or a new one the
// launcher makes, and the next start must end complete with that one: in the configuration, in
// the marker, in the server and in the window.

#include <thread>

#include "engine/password.h"
#include "testing/faults/cases.h"

namespace faults {
namespace {

bool validGenerated(const std::string& pw) {
    if (pw.size() != engine::kGeneratedPasswordLength)
        return false;
    for (char ch : pw)
        if (engine::passwordAlphabet.find(ch) == std::string_view::npos)
            return false;
    return true;
}

}  // namespace

int RunPasswordChangeCuts(const Campaign& c, int times) {
    const std::string name = "password-cuts";
    printf("  seed %llu, %d cuts\n", static_cast<unsigned long long>(c.seed), times);
    std::mt19937_64 rng(c.seed);
    Profile p = MakeProfile(name);
    std::vector<std::string> failures, leftovers;
    int changed = 0;

    // The first start settles with the password it makes.
    auto first = std::make_unique<Launcher>(p);
    if (!first->started())
        return ReportAndTidy(name, {"the first start failed: " + first->startError()}, p);
    if (!WaitUntil([&] { return StoredPassword(p).has_value(); }, 30s))
        return ReportAndTidy(name, {"the first start wrote no password"}, p);
    std::string password = *StoredPassword(p), id;
    if (WaitUntil([&] { return Exists(p.file("app.stamp")) && !EngineProcesses(p).empty(); }, 60s))
        id = EngineID(p.app() + "\\TavikDesk.exe");
    std::unique_ptr<Launcher> settled = std::move(first);

    for (int i = 1; i <= times && failures.empty(); ++i) {
        StateOptions o;
        o.password = password;
        o.id = id;
        auto before = WaitSettled(*settled, p, c.archive, o, 60s);
        if (!before.empty()) {
            failures.push_back("cut " + std::to_string(i) + ": not settled before the click: " + before.front());
            break;
        }
        // Half the cuts fall among the writes (milliseconds after the click under Wine), the
        // others anywhere up to the end of the server's start again.
        std::uniform_int_distribution<int> delayMs(0, i % 2 ? 40 : 1500);
        const int delay = delayMs(rng);
        HWND mw = settled->window();
        HWND button = mw ? ReadWindow(mw).newPasswordButton : nullptr;
        if (!button) {
            failures.push_back("cut " + std::to_string(i) + ": no new-password button");
            break;
        }
        PostMessageW(button, BM_CLICK, 0, 0);
        const auto cutTime = Clock::now() + std::chrono::milliseconds(delay);
        while (Clock::now() < cutTime)
            std::this_thread::yield();
        settled->powerCut();
        settled.reset();
        EndEngines(p);

        const std::string what = "cut " + std::to_string(i) + " (+" + std::to_string(delay) + " ms)";
        auto stored = StoredPassword(p);
        if (!stored) {
            failures.push_back(what + ": support.pwd holds no password");
            break;
        }
        if (*stored != password) {
            ++changed;
            if (!validGenerated(*stored)) {
                failures.push_back(what + ": support.pwd holds '" + *stored + "', not a password the launcher makes");
                break;
            }
        }
        Note(what + ": " + (*stored == password ? "the old password stands" : "the new one stands (" + *stored + ")"));
        password = *stored;
        settled = std::make_unique<Launcher>(p);
        o.password = password;
        auto after = WaitSettled(*settled, p, c.archive, o, 60s);
        for (const auto& pr : after) {
            if (pr.rfind("left in ", 0) == 0)
                leftovers.push_back(what + ": " + pr);
            else
                failures.push_back(what + ": the next start: " + pr);
        }
    }
    if (settled)
        settled->end();
    EndEngines(p);
    Note(std::to_string(changed) + " of " + std::to_string(times) + " cuts came after the new password was stored");
    std::vector<std::string> verdict = failures;
    if (!leftovers.empty())
        verdict.push_back(std::to_string(leftovers.size()) + " file(s) left behind; first: " + leftovers.front());
    return ReportAndTidy(name + " (seed " + std::to_string(c.seed) + ", " + std::to_string(times) + " cuts)", verdict, p);
}

}  // namespace faults
