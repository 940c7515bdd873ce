/*
 * Creates throwaway profile folders, reads the reference engine files out of the launcher's own
 * image, and compares a profile's files and processes with what a finished start leaves.
 * LoadEngineArchive supplies the bytes that CheckState holds the app folder against; CheckState
 * looks once and returns one line of text per mismatch. WaitSettled repeats that look, together
 * with the window's texts, until nothing is wrong or the time is up. Files and processes are read
 * anew on each look, so a verdict describes that moment only.
 */
#include "testing/faults/harness.h"

#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "base/utf.h"
#include "build_config.h"
#include "engine/password.h"
#include "engine/resource_ids.h"
#include "platform/zip_reader.h"
#include "testing/faults/toml_check.h"

namespace faults {
namespace {

// Exact, case-sensitive names of the files allowed directly in the profile's root. A new file the
// launcher keeps there must be added here, or CheckState reports it as left over.
bool isLauncherFileName(const std::string& name) {
    return name == "app.stamp" || name == "support.id" || name == "support.pwd" || name == "password.stamp" ||
           name == "server.pid" || name == "theme.txt" || name == "icon.ico" || name == "last-error.txt";
}

// Depth first, appending paths relative to the starting `dir` and joined with backslashes, the
// form LoadEngineArchive gives its names. Folders are entered but not listed themselves.
void walkFiles(const std::string& dir, const std::string& rel, std::vector<std::string>& out) {
    for (const auto& name : ListDir(dir)) {
        std::string path = dir + "\\" + name;
        std::string r = rel.empty() ? name : rel + "\\" + name;
        if (IsDirectory(path))
            walkFiles(path, r, out);
        else
            out.push_back(r);
    }
}

}  // namespace

// --- folders and files ---

std::string WorkDir() {
    wchar_t tmp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
    std::string dir = base::Narrow(std::wstring_view(tmp, n));
    // GetTempPathW ends its answer with a backslash; without this the joined path would have two.
    while (!dir.empty() && dir.back() == '\\')
        dir.pop_back();
    dir += "\\tavik-faults";
    // The result is not checked because the folder normally exists already from an earlier call or
    // run.
    CreateDirectoryW(base::Widen(dir).c_str(), nullptr);
    return dir;
}

Profile MakeProfile(const std::string& name) {
    // The process id keeps campaigns running side by side apart, the counter the profiles of one
    // process: the third profile of process 4120 for case "x" ends in x-4120-3. It is atomic, so
    // threads cannot draw the same number.
    static std::atomic<unsigned> counter{0};
    std::string home = WorkDir() + "\\" + name + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(++counter);
    // Windows reuses process ids, so a folder of this name may remain from an earlier run, and its
    // files would spoil a profile meant to be fresh.
    RemoveTree(home);
    return MakeProfileAt(home, home + "\\Local", home + "\\Roaming");
}

// --- the archive and the state ---

std::string LauncherExe() { return BinPath("TavikDesk.exe"); }

base::Result<Archive> LoadEngineArchive(const std::string& launcherExe) {
    using R = base::Result<Archive>;
    // Mapped as data: none of the launcher's code runs and its imports are not resolved, yet its
    // resources can be found.
    HMODULE m = LoadLibraryExW(base::Widen(launcherExe).c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!m)
        return R::Fail(base::Error::Msg("cannot load " + launcherExe));
    std::string bytes;
    if (HRSRC res = FindResourceW(m, MAKEINTRESOURCEW(IDR_ENGINE_ARCHIVE), MAKEINTRESOURCEW(10) /* RT_RCDATA */)) {
        HGLOBAL data = LoadResource(m, res);
        // Copied out here because the resource's memory belongs to the mapped module and is gone
        // after FreeLibrary.
        bytes.assign(static_cast<const char*>(LockResource(data)), SizeofResource(m, res));
    }
    FreeLibrary(m);
    // Covers both a missing resource and one of zero length.
    if (bytes.empty())
        return R::Fail(base::Error::Msg("no engine archive in " + launcherExe));
    Archive a;
    // The packed size of the whole archive, not the sum of its files; ExpectedStamp is built from
    // this number.
    a.length = bytes.size();
    std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    auto zip = platform::ZipReader::Open(span);
    if (!zip.ok())
        return R::Fail(zip.error);
    for (const auto& e : zip.value.entries()) {
        if (e.isDir())
            continue;
        std::string content;
        auto err = zip.value.Read(e, [&](std::span<const uint8_t> piece) {
            content.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return base::NoError();
        });
        if (err)
            return R::Fail(err);
        std::string name = e.name;
        // Zip entries use forward slashes. Backslashes make the names comparable with those from
        // walkFiles and fit for joining to the app folder.
        std::replace(name.begin(), name.end(), '/', '\\');
        a.files.emplace_back(name, std::move(content));
    }
    return R::Ok(std::move(a));
}

// Version, colon, packed length: version 2.0.0 with an archive of 5000 bytes gives "2.0.0:5000".
// Either part changing makes an existing stamp stale.
std::string ExpectedStamp(const Archive& a) {
    return std::string(build_config::kLauncherVersion) + ":" + std::to_string(a.length);
}

std::string EngineID(const std::string& engineExe) {
    Ran r = RunAndCapture(engineExe, {"--get-id"}, 15000);
    std::string id = base::TrimSpace(r.output);
    // Any other output, such as an error text or digits with a space between them, counts as no
    // answer. Callers should know that an empty string passed on as StateOptions::id switches the
    // ID checks off.
    bool digits = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    return r.started && r.exitCode == 0 && digits ? id : "";
}

std::optional<std::string> StoredPassword(const Profile& p) {
    auto bytes = ReadFileBytes(p.file("support.pwd"));
    if (!bytes)
        return std::nullopt;
    // The protected form is tried first; only when that fails are the bytes taken as a plain-text
    // password.
    if (auto plain = engine::unprotectForUser(*bytes))
        return base::TrimSpace(*plain);
    return engine::plainTextPassword(*bytes);
}

std::string Digest(const std::string& password) { return engine::PasswordDigest(password); }

// Gathers all mismatches instead of stopping at the first, so one report shows the whole damage.
// The files are read one after another, not as a snapshot, so a launcher still at work can cause
// passing mismatches; WaitSettled exists to wait those out.
std::vector<std::string> CheckState(const Profile& p, const Archive& a, const StateOptions& o) {
    std::vector<std::string> problems;
    auto say = [&](std::string s) { problems.push_back(std::move(s)); };

    // The engine tree: every archive file with its bytes, nothing else.
    std::set<std::string> archiveNames;
    // This loop finds missing and changed files; the walk after it finds extra ones. Both sides
    // are lower-cased for that second comparison because Windows file names ignore case.
    for (const auto& [name, content] : a.files) {
        archiveNames.insert(base::AsciiLower(name));
        auto on = ReadFileBytes(p.app() + "\\" + name);
        if (!on)
            say("app\\" + name + " is missing");
        else if (*on != content)
            say("app\\" + name + " differs from the archive (" + std::to_string(on->size()) + " of " +
                std::to_string(content.size()) + " bytes)");
    }
    std::vector<std::string> treeFiles;
    walkFiles(p.app(), "", treeFiles);
    for (const auto& f : treeFiles)
        if (!archiveNames.count(base::AsciiLower(f)))
            say("left in the app folder: " + f);

    auto stamp = ReadFileBytes(p.file("app.stamp"));
    if (!stamp || *stamp != ExpectedStamp(a))
        say("app.stamp is " + (stamp ? "'" + stamp->substr(0, 40) + "'" : std::string("missing")) + ", not '" +
            ExpectedStamp(a) + "'");

    // The three TOML files.
    auto parse = [&](const std::string& name) -> std::optional<TomlDocument> {
        // Reports its own failure and returns nullopt, so the key checks below skip that document
        // instead of adding a complaint for each key.
        auto bytes = ReadFileBytes(p.configFile(name));
        if (!bytes) {
            say(name + " is missing or unreadable");
            return std::nullopt;
        }
        auto doc = ParseToml(*bytes);
        if (!doc.ok()) {
            say(name + " does not parse as TOML (" + doc.error.message() + ")");
            return std::nullopt;
        }
        return doc.value;
    };
    std::map<std::string, std::optional<TomlDocument>> docs;
    docs["TavikDesk2.toml"] = parse("TavikDesk2.toml");
    docs["TavikDesk.toml"] = parse("TavikDesk.toml");
    // With exact bytes expected, the file is compared whole and never enters `docs`, so the
    // language check and any `kept` entries for it are skipped.
    if (o.localContent) {
        auto bytes = ReadFileBytes(p.configFile("TavikDesk_local.toml"));
        if (!bytes || *bytes != *o.localContent)
            say("TavikDesk_local.toml was not left as it was");
    } else {
        docs["TavikDesk_local.toml"] = parse("TavikDesk_local.toml");
    }
    if (auto& d = docs["TavikDesk2.toml"]) {
        const std::pair<const char*, const char*> locked[] = {
            {"options.custom-rendezvous-server", build_config::kRendezvousHost},
            {"options.key", build_config::kRendezvousKey},
            {"options.verification-method", "use-permanent-password"},
            {"options.approve-mode", "password-click"},
            {"options.allow-hide-cm", "N"},
        };
        for (const auto& [k, v] : locked)
            if (d->get(k) != v)
                say("TavikDesk2.toml: " + std::string(k) + " is '" + d->get(k) + "', not '" + v + "'");
    }
    if (auto& d = docs["TavikDesk.toml"]; d && d->get("password") != o.password)
        say("TavikDesk.toml: password is '" + d->get("password") + "', not '" + o.password + "'");
    if (auto it = docs.find("TavikDesk_local.toml"); it != docs.end() && it->second && o.localIsLauncherMade &&
                                                     (it->second->get("options.lang") != "fa"))
        say("TavikDesk_local.toml: options.lang is '" + it->second->get("options.lang") + "'");
    for (const auto& [file, key, value] : o.kept) {
        auto it = docs.find(file);
        if (it != docs.end() && it->second && it->second->get(key) != value)
            say(file + ": the engine's entry " + key + " is gone");
    }

    // The password everywhere, and the marker saying the server loaded it.
    auto stored = StoredPassword(p);
    if (!stored)
        say("support.pwd is missing or unreadable");
    else if (*stored != o.password)
        say("support.pwd holds another password ('" + stored->substr(0, 20) + "')");
    auto marker = ReadFileBytes(p.file("password.stamp"));
    if (!marker || base::TrimSpace(*marker) != Digest(o.password))
        say("password.stamp is " +
            (marker ? "'" + base::TrimSpace(marker->substr(0, 80)) + "'" : std::string("missing")) +
            ", not the loaded digest");

    if (o.serverRequired) {
        auto servers = ServerProcesses(p);
        auto pidText = ReadFileBytes(p.file("server.pid"));
        // A missing or non-numeric file gives 0, which is no server's process id, so it shows up
        // as a mismatch below.
        DWORD recorded = pidText ? static_cast<DWORD>(strtoul(base::TrimSpace(*pidText).c_str(), nullptr, 10)) : 0;
        // The recorded id is compared only when exactly one server runs; with none or several
        // there is no single id to hold it against.
        if (servers.size() != 1)
            say(std::to_string(servers.size()) + " engine servers run");
        else if (recorded != servers[0])
            say("server.pid says " + std::to_string(recorded) + ", the server is " + std::to_string(servers[0]));
    }
    if (!o.id.empty()) {
        auto id = ReadFileBytes(p.file("support.id"));
        if (!id || base::TrimSpace(*id) != o.id)
            say("support.id is " + (id ? "'" + id->substr(0, 20) + "'" : std::string("missing")));
    }
    auto theme = ReadFileBytes(p.file("theme.txt"));
    if (!theme || *theme != "dark")
        say("theme.txt is not 'dark'");

    // Nothing left behind: the launcher's own names only.
    for (const auto& name : ListDir(p.root())) {
        if (name == "app" || name == "fonts" || name == "uiassets" || isLauncherFileName(name))
            continue;
        say("left in the root folder: " + name);
    }
    for (const auto& name : ListDir(p.root() + "\\fonts"))
        if (name != "Vazirmatn-Regular.ttf" && name != "Vazirmatn-Bold.ttf")
            say("left in fonts: " + name);
    for (const auto& name : ListDir(p.root() + "\\uiassets"))
        if (name != "logo.png")
            say("left in uiassets: " + name);
    for (const auto& name : ListDir(p.config()))
        if (name != "TavikDesk2.toml" && name != "TavikDesk.toml" && name != "TavikDesk_local.toml")
            say("left in the config folder: " + name);
    return problems;
}

std::vector<std::string> WaitSettled(const Launcher& l, const Profile& p, const Archive& a, const StateOptions& o,
                                     std::chrono::milliseconds limit) {
    std::vector<std::string> problems;
    auto deadline = Clock::now() + limit;
    for (;;) {
        // Cleared each round, so the caller gets the findings of the last look and not a history
        // of passing states.
        problems.clear();
        // A launcher that has ended cannot repair anything more, so waiting out the limit would be
        // pointless.
        if (!l.running()) {
            problems.push_back("the launcher ended");
            return problems;
        }
        HWND mw = l.window(true);
        WindowTexts t = ReadWindow(mw);
        if (!mw || !t.ok) {
            problems.push_back("no window");
        } else {
            if (t.password != o.password)
                problems.push_back("the window shows the password '" + t.password + "'");
            if (!o.id.empty() && t.id != GroupedID(o.id))
                problems.push_back("the window shows the ID '" + t.id + "'");
        }
        auto state = CheckState(p, a, o);
        problems.insert(problems.end(), state.begin(), state.end());
        // The deadline is tested after the look, so even a zero limit checks once, and a call may
        // outlast its limit by the length of one look.
        if (problems.empty() || Clock::now() >= deadline)
            return problems;
        Sleep(400);
    }
}

void AgeEngineTree(const Profile& p) {
    for (const char* f : {"data\\app.so", "librustdesk.dll", "flutter_windows.dll"}) {
        std::string path = p.app() + "\\" + f;
        std::string bytes = ReadFileBytes(path).value_or("");
        // Changes one byte in every 4096 and keeps the size, so only a comparison of contents
        // notices. A file of 10000 bytes is altered at 64, 4160 and 8256. XOR undoes itself:
        // ageing the same tree twice would restore the bytes.
        for (size_t i = 64; i < bytes.size(); i += 4096)
            bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
        // A missing or empty file is skipped, so ageing never creates one.
        if (!bytes.empty())
            WriteFileBytes(path, bytes);
    }
    // Same form as ExpectedStamp, but no zip archive is 1 byte long, so it cannot match whatever
    // the current version is.
    WriteFileBytes(p.file("app.stamp"), "1.0.6:1");
}

// --- small things ---

std::string Join(const std::vector<std::string>& items, const std::string& sep) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? sep : "") + items[i];
    return out;
}

std::string Seconds(std::chrono::milliseconds d) {
    char buf[32];
    // One decimal: 3249 ms gives "3.2 s", 40 ms gives "0.0 s".
    snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(d.count()) / 1000.0);
    return buf;
}

std::string RandomBytes(std::mt19937_64& rng, size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; i += 8) {
        // Each draw fills eight bytes, lowest first, and the last draw is cut short: n = 10 draws
        // twice and uses two bytes of the second. The same seed repeats the same bytes only if the
        // lengths are asked for in the same order.
        uint64_t v = rng();
        for (size_t k = 0; k < 8 && i + k < n; ++k)
            out[i + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
    }
    return out;
}

}  // namespace faults
