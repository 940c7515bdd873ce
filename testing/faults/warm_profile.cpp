// The warm profile every case starts from, and the verdict lines.

#include <cstdio>
#include <tuple>

#include "base/utf.h"
#include "testing/faults/cases.h"

namespace faults {
namespace {

// EngineEntries() lists these same entries for later comparison, so the two must change together.
constexpr char kEngineEntriesMain[] = "\n[engine-state]\nkept = 'yes'\n";
// `engine-id` stands before the header because EngineEntries() names it as a key of the root. That
// holds only while the text it is appended to has opened no table of its own.
constexpr char kEngineEntriesPassword[] = "engine-id = 'kept'\n\n[engine-state]\nkept = 'yes'\n";

// Identifies the launcher build a template was made with.
std::string launcherIdentity() {
    // Joins the file's size and last write time, so a rebuilt launcher gets another identity and
    // templateRecord() makes the template anew.
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!GetFileAttributesExW(base::Widen(LauncherExe()).c_str(), GetFileExInfoStandard, &d))
        return "";
    return std::to_string(d.nFileSizeLow) + ":" + std::to_string(d.ftLastWriteTime.dwLowDateTime) + ":" +
           std::to_string(d.ftLastWriteTime.dwHighDateTime);
}

std::string templateDir() { return WorkDir() + "\\warm-template"; }

// Runs the launcher once on a fresh profile, waits until it has settled, ends it, edits the files
// it left and copies the tree. An early return leaves no new template.txt behind, because that is
// written last.
base::Result<WarmProfile> buildTemplate(const Campaign& c) {
    using R = base::Result<WarmProfile>;
    Note("making the warm profile");
    RemoveTree(templateDir());
    Profile p = MakeProfile("warm-build");
    WarmProfile w;
    {
        // The inner scope destroys the Launcher before the files are changed and copied below.
        Launcher l(p);
        if (!l.started())
            return R::Fail(base::Error::Msg("the launcher did not start: " + l.startError()));
        if (!WaitUntil([&] { return StoredPassword(p).has_value() && Exists(p.file("app.stamp")); }, 60s))
            return R::Fail(base::Error::Msg("the first start wrote no password or no stamp"));
        w.password = *StoredPassword(p);
        // Asked once the server has loaded the password: until then a round may still restart the
        // server, which ends every engine process of the app folder, this question's among them.
        if (!WaitUntil([&] { return ReadFileBytes(p.file("password.stamp")).value_or("") == Digest(w.password); },
                       60s))
            return R::Fail(base::Error::Msg("the first start's server never loaded the password"));
        w.id = EngineID(p.app() + "\\TavikDesk.exe");
        if (w.id.empty())
            return R::Fail(base::Error::Msg("the deployed engine tells no ID"));
        StateOptions o;
        o.password = w.password;
        o.id = w.id;
        auto problems = WaitSettled(l, p, c.archive, o, 60s);
        if (!problems.empty())
            return R::Fail(base::Error::Msg("the first start did not settle: " + Join(problems, "; ")));
        l.end();
    }
    // Comes before the edits and the copy, so that they work on files which no engine of this
    // profile is still using.
    EndEngines(p);
    // The engine's own entries beside the launcher's lines.
    for (const auto& [file, extra] : {std::pair{"TavikDesk2.toml", kEngineEntriesMain},
                                      std::pair{"TavikDesk.toml", kEngineEntriesPassword}}) {
        // Appends to what the launcher wrote instead of replacing it, so a file that cannot be
        // read fails the build.
        auto bytes = ReadFileBytes(p.configFile(file));
        if (!bytes || !WriteFileBytes(p.configFile(file), *bytes + extra))
            return R::Fail(base::Error::Msg(std::string("cannot add the engine's entries to ") + file));
    }
    // A recorded PID outlives its process and may name another one later (the launcher's
    // handling of that is a case of its own); a reboot is the usual way to this state.
    DeleteFileW(base::Widen(p.file("server.pid")).c_str());
    DeleteFileW(base::Widen(p.file("last-error.txt")).c_str());
    if (auto err = CopyTree(p.home, templateDir()))
        return R::Fail(err);
    RemoveTree(p.home);
    // The record has three fields split by line feeds: the identity, the password and the ID.
    // templateRecord() takes a template without it as none, which makes it the mark of a finished
    // copy.
    if (!WriteFileBytes(templateDir() + "\\template.txt", launcherIdentity() + "\n" + w.password + "\n" + w.id))
        return R::Fail(base::Error::Msg("cannot write the template's record"));
    return R::Ok(w);
}

base::Result<WarmProfile> templateRecord(const Campaign& c) {
    auto record = ReadFileBytes(templateDir() + "\\template.txt");
    if (record) {
        // a ends the identity and b the password; everything after b is the ID, so nothing may be
        // appended to the record without changing this. If a is npos, a + 1 wraps to 0, but the
        // test below then refuses the record.
        size_t a = record->find('\n'), b = record->find('\n', a + 1);
        if (a != std::string::npos && b != std::string::npos && record->substr(0, a) == launcherIdentity()) {
            WarmProfile w;
            w.password = record->substr(a + 1, b - a - 1);
            w.id = record->substr(b + 1);
            return base::Result<WarmProfile>::Ok(w);
        }
    }
    return buildTemplate(c);
}

}  // namespace

// Returns 0 or 1, which ReportAndTidy() uses to decide whether the profile is kept.
int Report(const std::string& name, const std::vector<std::string>& problems) {
    if (problems.empty())
        printf("case %s : held\n", name.c_str());
    else
        printf("case %s : FAILED \xE2\x80\x94 %s\n", name.c_str(), Join(problems, "; ").c_str());
    fflush(stdout);
    return problems.empty() ? 0 : 1;
}

// Removes the profile only when the case held; after a failure it stays on disk to be looked into.
int ReportAndTidy(const std::string& name, const std::vector<std::string>& problems, const Profile& p) {
    int rc = Report(name, problems);
    if (rc == 0)
        RemoveTree(p.home);
    else
        Note("profile kept: " + p.home);
    return rc;
}

void Note(const std::string& line) {
    printf("  %s\n", line.c_str());
    fflush(stdout);
}

std::vector<std::tuple<std::string, std::string, std::string>> EngineEntries() {
    return {{"TavikDesk2.toml", "engine-state.kept", "yes"},
            {"TavikDesk.toml", "engine-state.kept", "yes"},
            {"TavikDesk.toml", "engine-id", "kept"}};
}

// Only the Local and Roaming trees are copied, so template.txt stays behind. The first call may
// take minutes, since templateRecord() builds the template if no record matches the launcher.
base::Result<WarmProfile> WarmCopyAt(const Campaign& c, const Profile& at) {
    auto rec = templateRecord(c);
    if (!rec.ok())
        return rec;
    WarmProfile w = rec.value;
    // The record carries no profile, so each copy gets its own here.
    w.profile = at;
    for (const auto& [from, to] : {std::pair{templateDir() + "\\Local", at.localAppData},
                                   std::pair{templateDir() + "\\Roaming", at.appData}}) {
        if (auto err = CopyTree(from, to))
            return base::Result<WarmProfile>::Fail(err);
    }
    return base::Result<WarmProfile>::Ok(w);
}

base::Result<WarmProfile> WarmCopy(const Campaign& c, const std::string& name) {
    return WarmCopyAt(c, MakeProfile(name));
}

}  // namespace faults
