/*
 * Checks a zip archive in memory by the launcher's own rules and words each finding for the person
 * who packed it. Problems opens the archive and makes three passes: it decodes the entries, maps
 * them to target paths in a Placement, then looks up the required files and folder there. The
 * passes add to one list and go on after a finding; only an archive that cannot be opened ends the
 * check early. Report turns the list into text.
 */
#include "tools/archive_check/archive_check.h"

#include <map>
#include <set>

#include "base/utf.h"
#include "engine/deploy.h"
#include "engine/paths.h"
#include "platform/zip_reader.h"

namespace archivecheck {
namespace {

// An app folder as the launcher has it; entry names are placed under it by the deployment's
// own rules (only their relation to this folder matters).
constexpr const char* kAppDir = "C:\\Users\\maker\\AppData\\Local\\TavikDesk\\app";
constexpr const char* kRequiredFiles[] = {"TavikDesk.exe", "flutter_windows.dll", "librustdesk.dll"};
constexpr size_t kMaxReported = 20;

std::string quoted(const std::string& name) { return "'" + name + "'"; }

// A comma goes before a digit when the digits left, itself included, are a multiple of three.
// 1234567 gets commas at i = 1 (6 left) and i = 4 (3 left): 1,234,567.
std::string withThousands(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// The folders between the app folder and `target`, each as a full path.
std::vector<std::string> parentFolders(const std::string& target) {
    std::vector<std::string> out;
    const std::string root(kAppDir);
    // Each step drops the last element until the path is no longer than the app folder, which is
    // itself left out. Comparing lengths is enough because target lies under kAppDir: data\x\a.txt
    // in it gives data\x, then data.
    for (std::string dir = platform::DirName(target); dir.size() > root.size(); dir = platform::DirName(dir))
        out.push_back(dir);
    return out;
}

// Where the tree of an archive lands: file and folder keys with the entry that made each.
struct Placement {
    std::map<std::wstring, std::string> files;
    std::map<std::wstring, std::string> folders;
};

void placeEntries(const platform::ZipReader& zip, Placement& placed, std::vector<std::string>& problems) {
    for (const platform::ZipEntry& e : zip.entries()) {
        auto target = engine::entryTargetPath(kAppDir, e.name);
        if (!target) {
            problems.push_back("entry " + quoted(e.name) +
                               " would be skipped by the launcher as unsafe (a name must stay inside the "
                               "application folder: no \"..\", drive, absolute path, colon or device name "
                               "such as CON or NUL, and no element that ends in a dot or a space): rename "
                               "or remove it");
            continue;
        }
        // A zip need not list its folders, so an entry also stands for the ones above it. emplace
        // keeps the first entry that made a folder, and a repeated folder is no conflict.
        for (const std::string& dir : parentFolders(*target))
            placed.folders.emplace(engine::fileKey(dir), e.name);
        std::wstring key = engine::fileKey(*target);
        if (e.isDir()) {
            placed.folders.emplace(key, e.name);
            continue;
        }
        // The first entry keeps the key and later ones are reported against it: three entries for
        // one file give two problems.
        auto [it, added] = placed.files.emplace(key, e.name);
        if (!added)
            problems.push_back("entries " + quoted(it->second) + " and " + quoted(e.name) +
                               " name the same file (Windows does not tell upper from lower case): keep one");
    }
    // Runs after the loop because the clash can come in either order: a file data may stand before
    // or after data/a.txt, which makes data a folder.
    for (const auto& [key, name] : placed.files) {
        auto folder = placed.folders.find(key);
        if (folder != placed.folders.end())
            problems.push_back("entry " + quoted(name) + " is a file, but entry " + quoted(folder->second) +
                               " needs a folder of that name: keep one");
    }
}

// An entry elsewhere in the archive with the same last name, so the maker sees the tree was
// packed one folder too deep.
std::string foundElsewhere(const platform::ZipReader& zip, const std::string& name) {
    // Only the last name is compared, so app/TavikDesk.exe matches TavikDesk.exe. With no match
    // the empty result leaves the caller's sentence as it is.
    for (const platform::ZipEntry& e : zip.entries()) {
        std::string base = platform::BaseName(platform::CleanPath(e.name));
        if (!e.isDir() && base::AsciiLower(base) == base::AsciiLower(name))
            return "; there is " + quoted(e.name) +
                   ": pack the contents of the application folder, not the folder itself";
    }
    return "";
}

void checkRequiredTree(const platform::ZipReader& zip, const Placement& placed, std::vector<std::string>& problems) {
    for (const char* name : kRequiredFiles) {
        if (!placed.files.contains(engine::fileKey(platform::JoinPath({kAppDir, name}))))
            problems.push_back(std::string("no ") + name +
                               " at the root of the archive: the engine cannot run without it" +
                               foundElsewhere(zip, name));
    }
    // The folder counts even when no entry names it: data/a.txt alone puts data in folders. A file
    // called data does not.
    if (!placed.folders.contains(engine::fileKey(platform::JoinPath({kAppDir, "data"}))))
        problems.push_back("no data folder at the root of the archive: the engine cannot run without it");
}

// Reads every entry the launcher would write, as it would, and drops the data.
void readEntries(const platform::ZipReader& zip, std::vector<std::string>& problems) {
    for (const platform::ZipEntry& e : zip.entries()) {
        if (e.isDir())
            continue;
        // The launcher refuses the whole archive for one entry it cannot decode.
        if (auto err = platform::ZipReader::Supported(e)) {
            problems.push_back("the launcher cannot read it: " + err.message() +
                               ": pack it again with stored or deflate entries and no encryption");
            continue;
        }
        // Comes after the format check, so an entry that would be skipped is still reported when
        // its format is not supported.
        if (!engine::entryTargetPath(kAppDir, e.name))
            continue;  // skipped by the launcher, and already reported
        base::Error err = zip.Read(e, [](std::span<const uint8_t>) { return base::NoError(); });
        if (err)
            problems.push_back("the launcher cannot read it: " + err.message() +
                               " (the archive is damaged or truncated): copy or pack it again");
    }
}

}  // namespace

// The order of the passes is the order of the findings, and so decides which ones Report cuts off.
// An archive under the threshold is still opened, so its other problems join the same list.
std::vector<std::string> Problems(std::span<const uint8_t> archive) {
    std::vector<std::string> problems;
    if (archive.size() < engine::kDeploySizeThreshold)
        problems.push_back("it is " + withThousands(archive.size()) +
                           " bytes, and the launcher treats an archive under " +
                           withThousands(engine::kDeploySizeThreshold) +
                           " bytes as none (it would ship without an engine): use the complete engine archive");
    auto opened = platform::ZipReader::Open(archive);
    if (!opened.ok()) {
        problems.push_back("the launcher cannot read it: " + opened.error.message() +
                           ": it must be one complete zip file (not split into parts)");
        return problems;
    }
    const platform::ZipReader& zip = opened.value;
    readEntries(zip, problems);
    Placement placed;
    placeEntries(zip, placed, problems);
    checkRequiredTree(zip, placed, problems);
    return problems;
}

std::string Report(const std::string& path, const std::vector<std::string>& problems) {
    if (problems.empty())
        return path + ": the engine archive can serve\n";
    std::string out = path + ": this engine archive cannot serve the launcher:\n";
    for (size_t i = 0; i < problems.size() && i < kMaxReported; ++i)
        out += "  - " + problems[i] + "\n";
    // With 23 problems the loop stops after 20 and this line counts the other 3.
    if (problems.size() > kMaxReported)
        out += "  - and " + std::to_string(problems.size() - kMaxReported) + " more problems\n";
    return out;
}

}  // namespace archivecheck
