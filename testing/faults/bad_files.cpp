// Every state file in every bad shape, on a warm profile: the launcher starts (or, for an
// unusable support.pwd, ends the way a password that cannot be provided ends it), never hangs,
// never crashes, and once the obstacle is gone the profile is complete again.

#include <shlobj.h>

#include <cstdio>
#include <thread>

#include "base/utf.h"
#include "engine/password.h"
#include "testing/faults/cases.h"

namespace faults {
namespace {

constexpr auto kHoldShort = 4s;   // a scanner's look at a file just written
constexpr auto kHoldLong = 20s;   // longer than any wait of the launcher's own
constexpr auto kHoldOnOff = 8s;   // a scanner that looks again and again: held 700 ms, free 100 ms
constexpr auto kWindowLimit = 15s;
constexpr auto kObserve = 25s;    // how long an obstacle that stays is watched
// 100 shifted left by 20 bits is 104,857,600 bytes.
constexpr size_t kBigFile = 100u << 20;

// The comparison is case-sensitive, and a name that is nothing but the extension does not count.
bool isToml(const std::string& file) { return file.size() > 5 && file.substr(file.size() - 5) == ".toml"; }

std::string pathOf(const Profile& p, const std::string& file) {
    return isToml(file) ? p.configFile(file) : p.file(file);
}

// Writes the byte order mark and then each 16-bit unit low byte first, so "ab" becomes FF FE 61 00
// 62 00.
std::string utf16WithBom(const std::string& utf8) {
    std::wstring w = base::Widen(utf8);
    std::string out = "\xFF\xFE";
    for (wchar_t ch : w) {
        out += static_cast<char>(ch & 0xFF);
        out += static_cast<char>((ch >> 8) & 0xFF);
    }
    return out;
}

// Folds the case name into the campaign seed, so a rerun with the same seed plants the same random
// bytes while different cases get different ones. Taking the characters as unsigned keeps bytes
// above 0x7F from being sign-extended.
uint64_t mix(uint64_t seed, const std::string& s) {
    uint64_t h = seed ^ 1469598103934665603ull;
    for (unsigned char ch : s)
        h = (h ^ ch) * 1099511628211ull;
    return h;
}

// A password counts as new only if it differs from the old one, has exactly the generated length
// and uses nothing outside the engine's alphabet.
bool validNewPassword(const std::string& pw, const std::string& old) {
    if (pw == old || pw.size() != engine::kGeneratedPasswordLength)
        return false;
    for (char ch : pw)
        if (engine::passwordAlphabet.find(ch) == std::string_view::npos)
            return false;
    return true;
}

// Holds `path` from now for `ms` in another process (now and again when `onOff`); invalid when
// it could not.
Helper holdFile(const std::string& path, std::chrono::milliseconds ms, bool onOff) {
    static int n = 0;
    // Process id plus a running counter keep the event name distinct between holds and between
    // campaign processes running at once.
    std::wstring event = L"TavikFaultsHold-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++n);
    // The event exists before the helper starts, so the helper can find it by name. It is
    // manual-reset, so a signal given before the wait below begins is not lost.
    base::UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, event.c_str()));
    std::vector<std::string> args = {path, std::to_string(ms.count()), base::Narrow(event), "none"};
    if (onOff) {
        args.push_back("700");
        args.push_back("100");
    }
    Helper h(BinPath("file_holder.exe"), args);
    HANDLE waits[1] = {ready.get()};
    // The caller must not go on until the file is really held, or the launcher could start against
    // a free file. No signal within 10 s gives an empty Helper, which the caller sees as not
    // running.
    if (!ready || WaitForMultipleObjects(1, waits, FALSE, 10000) != WAIT_OBJECT_0)
        return Helper();
    return h;
}

}  // namespace

// Plants one bad shape in a copy of the warm profile, runs the launcher against it, and checks the
// expectations in the row. Depending on the case, a second launcher must then bring the profile to
// the final state. Findings gather in problems, and several later steps are skipped once it is not
// empty; set-up failures return at once with their own report.
int RunBadFile(const Campaign& c, const BadFileCase& row) {
    const std::string name = "file:" + row.file + ":" + row.shape;
    std::vector<std::string> problems;
    auto warm = WarmCopy(c, "file-" + row.file + "-" + row.shape);
    if (!warm.ok())
        return Report(name, {"no warm profile: " + warm.error.message()});
    const Profile& p = warm.value.profile;
    const std::string path = pathOf(p, row.file);
    std::mt19937_64 rng(mix(c.seed, name));

    // The shape.
    std::string planted;
    bool obstacle = false;  // stands until the case removes it
    std::chrono::milliseconds hold{0};
    if (row.shape == "empty") {
        planted = "";
    } else if (row.shape == "random") {
        planted = RandomBytes(rng, 300);
    } else if (row.shape == "100mb") {
        planted = RandomBytes(rng, kBigFile);
    } else if (row.shape == "utf16-bom" || row.shape == "utf8-bom") {
        // These shapes keep the file's real text and change only its encoding or prefix, so the
        // file must already exist in the warm profile.
        auto text = ReadFileBytes(path);
        if (!text)
            return Report(name, {"the warm profile has no " + row.file});
        planted = row.shape == "utf8-bom" ? "\xEF\xBB\xBF" + *text : utf16WithBom(*text);
    } else if (row.shape == "folder") {
        obstacle = true;
    } else if (row.shape == "held" || row.shape == "held-long" || row.shape == "held-on-off") {
        hold = row.shape == "held"        ? std::chrono::milliseconds(kHoldShort)
               : row.shape == "held-long" ? std::chrono::milliseconds(kHoldLong)
                                          : std::chrono::milliseconds(kHoldOnOff);
        // There must be a file to hold, so a missing one is created first. Its content is then
        // remembered as planted, for rows that expect it to be left alone.
        if (!Exists(path))
            WriteFileBytes(path, "0");
        planted = ReadFileBytes(path).value_or("");
    } else {
        return Report(name, {"unknown shape " + row.shape});
    }
    if (row.shape == "folder") {
        // The file has to go before a folder can take its name. The file put inside keeps the
        // folder from being removed by a plain directory removal, which works only on empty ones.
        DeleteFileW(base::Widen(path).c_str());
        SHCreateDirectoryExW(nullptr, base::Widen(path).c_str(), nullptr);
        WriteFileBytes(path + "\\obstacle", "x");
    } else if (hold.count() == 0) {
        if (!WriteFileBytes(path, planted))
            return Report(name, {"cannot write the shape"});
    }
    Note(row.file + " is " + row.shape + (planted.empty() ? "" : " (" + std::to_string(planted.size()) + " bytes)"));

    std::vector<std::string> roundsLeft;  // what the launcher's own rounds did not complete
    StateOptions final;
    // The expected end state starts from the warm profile's password and ID; the password is
    // replaced later if the row calls for a new one.
    final.password = warm.value.password;
    final.id = warm.value.id;
    if (row.entries == "kept")
        for (const auto& e : EngineEntries())
            if (std::get<0>(e) == row.file)
                final.kept.push_back(e);
    if (row.final == "left")
        final.localContent = planted;

    {
        // Locals are destroyed in reverse order, so the launcher object goes before the holder,
        // and both are gone before the later start below.
        Helper holder;
        auto holdEnd = Clock::now() + hold;
        if (hold.count() > 0) {
            holder = holdFile(path, hold, row.shape == "held-on-off");
            // Counted again because holdFile may have waited up to 10 s for the helper's signal.
            holdEnd = Clock::now() + hold;
            if (!holder.running())
                return Report(name, {"the file holder could not hold " + path});
        }
        Launcher l(p);
        if (!l.started())
            return Report(name, {l.startError()});
        if (row.start == "exit1") {
            bool windowSeen = false;
            std::optional<DWORD> code;
            // One poll watches for both a window and the exit. The window flag sticks once set, so
            // a window that appeared briefly and closed again is still reported.
            WaitUntil([&] {
                windowSeen = windowSeen || l.window(true);
                return (code = l.waitExit(0ms)).has_value();
            }, 40s);
            if (!code)
                problems.push_back("the launcher still runs after 40 s (expected to end with code 1)");
            else if (*code != 1)
                problems.push_back("the launcher ended with code " + std::to_string(*code) + ", not 1");
            else
                Note("ended with code 1 after " + Seconds(l.sinceStart()));
            if (windowSeen)
                problems.push_back("a window was shown");
            auto record = ReadFileBytes(p.file("last-error.txt"));
            if (code && *code == 1 && (!record || record->empty()))
                problems.push_back("no last-error.txt");
            else if (record)
                Note("last-error.txt: " + record->substr(0, 200));
        } else {
            HWND mw = l.waitWindow(kWindowLimit);
            if (!mw) {
                auto code = l.waitExit(0ms);
                problems.push_back(code ? "the launcher ended with code " + std::to_string(*code) + " and no window"
                                        : "no window within " + Seconds(kWindowLimit));
            } else {
                Note("window after " + Seconds(l.sinceStart()));
            }
            if (mw && row.password == "same") {
                std::string shown;
                // The last text read stays in shown, so a failure can report what the window
                // displayed instead.
                if (!WaitUntil([&] { return (shown = ReadWindow(mw).password) == warm.value.password; }, 10s, 200ms))
                    problems.push_back("the window shows '" + shown + "', not the stored password");
            }
            // While the obstacle stands: the window answers, and a server runs where one must.
            if (mw && (obstacle || hold == std::chrono::milliseconds(kHoldLong))) {
                bool serverSeen = false;
                // A folder is watched for 25 s. A long hold is watched until 1 s before its
                // expected end, so that the checks do not run on into the time after release.
                auto until = obstacle ? Clock::now() + kObserve : holdEnd - 1s;
                while (Clock::now() < until && l.running()) {
                    if (!Responsive(mw, 3s)) {
                        problems.push_back("the window did not answer for 3 s while the obstacle stood");
                        break;
                    }
                    // One sample with exactly one server process is enough; it need not run the
                    // whole time.
                    serverSeen = serverSeen || ServerProcesses(p).size() == 1;
                    Sleep(500);
                }
                if (!l.running())
                    problems.push_back("the launcher ended while the obstacle stood");
                if (row.server == "yes" && !serverSeen)
                    problems.push_back("no engine server ran while the obstacle stood");
                else if (row.server != "yes")
                    Note(std::string("a server ") + (serverSeen ? "ran" : "did not run") + " while the obstacle stood");
            }
        }
        if (holder.running() && !holder.waitEnd(hold + 10s))
            problems.push_back("the file holder did not let go");

        if (obstacle) {
            // The launcher ends before the folder is removed, so the repair is left to the later
            // start.
            l.end();
            RemoveTree(path);
            Note("the folder was removed");
        } else if (row.start == "window" && problems.empty()) {
            // The same launcher's rounds repair what its start could not.
            if (row.password == "new") {
                // The new password must be known before WaitSettled runs, since it is part of the
                // state waited for.
                auto now = StoredPassword(p);
                if (!now || !validNewPassword(*now, warm.value.password))
                    problems.push_back("support.pwd does not hold a new password");
                else
                    final.password = *now;
            }
            auto left = WaitSettled(l, p, c.archive, final, 60s);
            if (!left.empty()) {
                // Not a failure yet: a later start gets the chance to finish, and only what it
                // leaves undone counts as a problem.
                roundsLeft = left;
                Note("the launcher's own rounds left: " + Join(left, "; "));
            }
            l.end();
        } else {
            l.end();
        }
    }

    // A later start, once nothing stands in the way (or when the rounds did not complete the
    // state, since a later start may): the engine server stays as the launcher's exit leaves it.
    if (problems.empty() && (obstacle || row.start == "exit1" || !roundsLeft.empty())) {
        if (obstacle || row.start == "exit1")
            EndEngines(p);
        Launcher later(p);
        if (!later.waitWindow(kWindowLimit)) {
            problems.push_back("the later start showed no window");
        } else {
            if (row.password == "new") {
                // Rows that met an obstacle or an exit reach this check for the first time here,
                // as the earlier one ran only for launchers that repaired the profile themselves.
                auto now = StoredPassword(p);
                if (!now || !validNewPassword(*now, warm.value.password))
                    problems.push_back("the later start did not store a new password");
                else
                    final.password = *now;
            }
            auto left = WaitSettled(later, p, c.archive, final, 60s);
            // The prefix tells the two ways here apart: roundsLeft is empty after an obstacle or
            // an exit with code 1, and filled when the first launcher's rounds fell short.
            for (auto& s : left)
                problems.push_back((roundsLeft.empty() ? "after the obstacle went: " : "after a later start: ") + s);
            if (left.empty() && !roundsLeft.empty())
                Note("a later start completed the state (the rounds had not: " + roundsLeft.front() + ")");
        }
        later.end();
    }
    // Reached with or without problems, so engines still running for this profile are ended before
    // the verdict and the tidying.
    EndEngines(p);
    return ReportAndTidy(name, problems, p);
}

}  // namespace faults
