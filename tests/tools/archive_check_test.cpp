/*
 * Tests the verdict on engine archives: which can serve, and what is reported about those that
 * cannot. Most archives are built in memory: goodTree lists entries that pass, the helpers after
 * it vary that list, and testzip::Make packs it into the bytes that problemsOf hands to the check.
 * The others are fixture files and the demo archive. Expected reasons are matched as parts of the
 * problem texts, in order and with their number, so an unexpected extra problem fails a case as
 * well. The last test runs the built program and reads its exit status and output.
 */
#include "tools/archive_check/archive_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/deploy.h"
#include "platform/files.h"
#include "engine/paths.h"
#include "engine/process.h"
#include "fixtures/zip/test_zip.h"
#include "support/profile.h"

namespace {

std::string fixturePath(const std::string& name) {
    return platform::JoinPath({testsupport::TestBinDir(), TAVIK_ZIP_FIXTURE_DIR, name});
}

std::string readFile(const std::string& path) {
    auto r = platform::ReadWholeFile(path);
    // EXPECT, because ASSERT cannot be used in a function that returns a value: a failed read
    // marks the test as failed and the caller goes on with r.value.
    EXPECT_TRUE(r.ok()) << path << ": " << r.error.message();
    return r.value;
}

std::string demoArchivePath() { return testsupport::DemoAppDir() + ".zip"; }

std::vector<std::string> problemsOf(const std::string& archive) {
    return archivecheck::Problems(testzip::Bytes(archive));
}

// No problems give "", so comparing the result with "" both checks that the list is empty and
// prints the problems when it is not.
std::string joined(const std::vector<std::string>& problems) {
    std::string out;
    for (const auto& p : problems)
        out += "\n  " + p;
    return out;
}

std::string noise(size_t n) {
    std::string out(n, '\0');
    // The fixed seed makes the same bytes on every run. The arithmetic wraps at 32 bits, and the
    // top byte is taken because the low bits of such a generator repeat after a few steps. First
    // step: 11 * 1103515245 + 12345 wraps to 3548745448, whose top byte is 211.
    uint32_t x = 11;
    for (char& c : out) {
        x = x * 1103515245 + 12345;
        c = char(x >> 24);
    }
    return out;
}

// An engine tree the launcher serves from: over the size threshold through an executable
// that deflate cannot shrink.
std::vector<testzip::Entry> goodTree() {
    // Stored rather than deflated, the 1,100,000 bytes count in full against the threshold of
    // 1,000,000. The trailing slash of the last name makes that entry a folder.
    return {{.name = "TavikDesk.exe", .data = noise(1100000), .deflate = false},
            {.name = "flutter_windows.dll", .data = "flutter"},
            {.name = "librustdesk.dll", .data = "core"},
            {.name = "data/app.so", .data = "app"},
            {.name = "data/flutter_assets/", .data = ""}};
}

// The good tree without the entries whose names begin with `prefix`, still over the size
// threshold, with `extra` added.
std::vector<testzip::Entry> without(const std::string& prefix, std::vector<testzip::Entry> extra = {}) {
    std::vector<testzip::Entry> out;
    // Each call of goodTree builds a new list, so its entries can be moved out. rfind with
    // position 0 matches at the start of the name only: "data/" drops both entries below that
    // folder.
    for (auto& e : goodTree())
        if (e.name.rfind(prefix, 0) != 0)
            out.push_back(std::move(e));
    // Dropping TavikDesk.exe takes the only large entry away; without this padding the size would
    // be reported as a second problem.
    out.push_back({.name = "padding.bin", .data = noise(1100000), .deflate = false});
    for (auto& e : extra)
        out.push_back(std::move(e));
    return out;
}

std::vector<testzip::Entry> with(std::vector<testzip::Entry> extra) {
    // The extra entries come after the good ones, which settles the order of the two names in the
    // messages about clashing entries.
    auto out = goodTree();
    for (auto& e : extra)
        out.push_back(std::move(e));
    return out;
}

// The good tree with one entry changed.
std::vector<testzip::Entry> changed(const std::string& name, testzip::Entry replacement) {
    // The entry keeps its place in the list. The name must match exactly one entry: with no match
    // the tree stays good, and a second match would get the replacement already moved from.
    auto out = goodTree();
    for (auto& e : out)
        if (e.name == name)
            e = std::move(replacement);
    return out;
}

TEST(ArchiveCheck, AcceptsWhatTheLauncherServesFrom) {
    // Kept in a variable of its own because its bytes are searched again after the cases are
    // built.
    std::string zip64 = readFile(fixturePath("engine64.zip"));
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"the demo engine archive", readFile(demoArchivePath())},
        {"Info-ZIP engine archive", readFile(fixturePath("engine.zip"))},
        {"Info-ZIP -fz engine archive", zip64},
        {"hand-made with Zip64 fields only", testzip::Make(goodTree(), true)},
        {"hand-made", testzip::Make(goodTree())},
    };
    // The Zip64 fixture really carries the Zip64 end records.
    EXPECT_NE(zip64.find(std::string("PK\x06\x06", 4)), std::string::npos);
    for (const auto& c : cases) {
        EXPECT_EQ(joined(problemsOf(c.bytes)), "") << c.what;
    }
}

TEST(ArchiveCheck, RefusesEachArchiveThatCannotServeWithItsReason) {
    // The truncated case cuts 100 bytes off the end, which takes the 22-byte end record with it.
    // The rest is still over 1,000,000 bytes, so the missing record is the only problem.
    std::string good = testzip::Make(goodTree());
    std::string nested;
    {
        // With every name one folder down, all four things needed at the root are missing at once,
        // hence four reasons. For the three files the message also tells where they were found.
        auto tree = goodTree();
        for (auto& e : tree)
            e.name = "TavikDesk/" + e.name;
        nested = testzip::Make(tree);
    }
    // Most cases break one thing, so that one reason is expected. Flag 1 is the zip format's
    // encryption bit, method 12 is bzip2, and 5 is not the CRC-32 of "x". The small TavikDesk.exe
    // removes the bulk that carries the tree over the threshold. 'DATA/App.so' clashes with
    // 'data/app.so' because Windows file names ignore case.
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> reasons;  // one problem each, in this order
    } cases[] = {
        {"not a zip", noise(1200000), {"the launcher cannot read it: zip: end of central directory not found"}},
        {"truncated", good.substr(0, good.size() - 100), {"end of central directory not found"}},
        {"split into parts", readFile(fixturePath("engine-split.zip")),
         {"under 1,000,000 bytes", "multi-disk archives are not supported"}},
        {"encrypted entry", testzip::Make(changed("data/app.so", {.name = "data/app.so", .data = "app", .flags = 1})),
         {"zip: data/app.so: encrypted entries are not supported"}},
        {"bzip2 entry", testzip::Make(changed("data/app.so", {.name = "data/app.so", .data = "app", .method = 12})),
         {"zip: data/app.so: compression method 12 is not supported"}},
        {"damaged entry", testzip::Make(changed("librustdesk.dll", {.name = "librustdesk.dll", .data = "x", .crc = 5})),
         {"zip: librustdesk.dll: CRC-32 mismatch (the archive is damaged or truncated)"}},
        {"under the size threshold",
         testzip::Make(changed("TavikDesk.exe", {.name = "TavikDesk.exe", .data = "small"})),
         {" bytes, and the launcher treats an archive under 1,000,000 bytes as none"}},
        {"no TavikDesk.exe", testzip::Make(without("TavikDesk.exe")), {"no TavikDesk.exe at the root"}},
        {"no flutter_windows.dll", testzip::Make(without("flutter_windows.dll")),
         {"no flutter_windows.dll at the root"}},
        {"no librustdesk.dll", testzip::Make(without("librustdesk.dll")), {"no librustdesk.dll at the root"}},
        {"no data folder", testzip::Make(without("data/")), {"no data folder at the root"}},
        {"data is a file", testzip::Make(without("data/", {{.name = "data", .data = "app"}})),
         {"no data folder at the root"}},
        {"packed one folder too deep", nested,
         {"no TavikDesk.exe at the root of the archive: the engine cannot run without it; there is "
          "'TavikDesk/TavikDesk.exe': pack the contents of the application folder, not the folder itself",
          "no flutter_windows.dll at the root of the archive: the engine cannot run without it; there is "
          "'TavikDesk/flutter_windows.dll'",
          "no librustdesk.dll at the root of the archive: the engine cannot run without it; there is "
          "'TavikDesk/librustdesk.dll'",
          "no data folder at the root"}},
        {"two entries for one file", testzip::Make(with({{.name = "DATA/App.so", .data = "other"}})),
         {"entries 'data/app.so' and 'DATA/App.so' name the same file"}},
        {"one name twice", testzip::Make(with({{.name = "librustdesk.dll", .data = "again"}})),
         {"entries 'librustdesk.dll' and 'librustdesk.dll' name the same file"}},
        {"a file where a folder must be", testzip::Make(with({{.name = "librustdesk.dll/inner.txt", .data = "x"}})),
         {"entry 'librustdesk.dll' is a file, but entry 'librustdesk.dll/inner.txt' needs a folder"}},
    };
    for (const auto& c : cases) {
        auto problems = problemsOf(c.bytes);
        EXPECT_EQ(problems.size(), c.reasons.size()) << c.what << joined(problems);
        // A wrong count is recorded above without ending the test, so the loop stops at the
        // shorter list and still compares the reasons both have.
        for (size_t i = 0; i < problems.size() && i < c.reasons.size(); ++i)
            EXPECT_NE(problems[i].find(c.reasons[i]), std::string::npos) << c.what << joined(problems);
    }
}

// The names the deployment would skip, each refused by name (the deployment's own table of
// rules is in the deploy tests).
TEST(ArchiveCheck, RefusesEveryEntryTheLauncherWouldSkip) {
    // The names climb out of the folder, are absolute or tied to a drive or share, name a stream
    // (":zone") or a device (con, NUL), or name nothing ("./"). Windows drops dots and spaces at
    // the end of a name, so "data./app.so" would land on data/app.so.
    for (std::string name : {"../evil.dll", "data/../../evil.dll", "/abs.dll", "\\abs.dll", "C:/evil.dll", "C:evil",
                             "\\\\server\\share\\x", "data/app.so:zone", "con.txt", "data/NUL", "./", "data./app.so",
                             "data /app.so"}) {
        // Asks the deployment's own rule first, so that the check and the launcher are held to the
        // same answer for each name.
        ASSERT_FALSE(engine::entryTargetPath("C:\\app", name)) << name;
        auto problems = problemsOf(testzip::Make(with({{.name = name, .data = "x"}})));
        // The rest of the tree is good, so the unsafe name must be the one problem.
        EXPECT_EQ(problems.size(), 1u) << name << joined(problems);
        EXPECT_NE(joined(problems).find("entry '" + name + "' would be skipped by the launcher as unsafe"),
                  std::string::npos)
            << joined(problems);
    }
}

TEST(ArchiveCheck, ReportNamesTheFileAndCapsALongList) {
    EXPECT_EQ(archivecheck::Report("/m/engine.zip", {}), "/m/engine.zip: the engine archive can serve\n");
    std::vector<std::string> many;
    // Of 23 problems, numbers 0 to 19 are listed and 20 to 22 become "and 3 more problems".
    for (int i = 0; i < 23; ++i)
        many.push_back("problem " + std::to_string(i));
    std::string report = archivecheck::Report("/m/engine.zip", many);
    // rfind at position 0 finding 0 means that the report begins with this text.
    EXPECT_EQ(report.rfind("/m/engine.zip: this engine archive cannot serve the launcher:\n  - problem 0\n", 0), 0u)
        << report;
    EXPECT_NE(report.find("  - problem 19\n  - and 3 more problems\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("problem 20"), std::string::npos) << report;
}

// The program the build runs: its exit code and report.
TEST(ArchiveCheck, ProgramExitsWithTheVerdict) {
    // The exit status carries the verdict: 0 can serve, 1 cannot, 2 the file cannot be read.
    testsupport::TempDir dir;
    const std::string bad = dir.path() + "\\no-data.zip";
    // The call returns an error that tests true on failure. Without the file the program would end
    // with 2, not the 1 expected below.
    ASSERT_FALSE(platform::WriteWholeFile(bad, testzip::Make(without("data/"))));
    const std::string program = testsupport::BinPath("archive_check.exe");

    engine::RunOutput refused = engine::runCapture(program, {bad});
    EXPECT_EQ(refused.error.message(), program + ": exit status 1");
    EXPECT_EQ(refused.output, bad + ": this engine archive cannot serve the launcher:\n  - no data folder at the root "
                                    "of the archive: the engine cannot run without it\n");

    engine::RunOutput accepted = engine::runCapture(program, {demoArchivePath()});
    EXPECT_FALSE(accepted.error) << accepted.error.message() << accepted.output;
    EXPECT_NE(accepted.output.find("the engine archive can serve"), std::string::npos) << accepted.output;

    // Nothing creates this file, and the new temporary folder holds only no-data.zip.
    engine::RunOutput missing = engine::runCapture(program, {dir.path() + "\\missing.zip"});
    EXPECT_EQ(missing.error.message(), program + ": exit status 2");
    EXPECT_NE(missing.output.find("missing.zip: cannot be read"), std::string::npos) << missing.output;
}

}  // namespace
