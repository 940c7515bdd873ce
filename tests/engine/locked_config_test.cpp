/*
 * Checks how the locked settings and the password line get into the TOML files, first through the
 * text helpers on plain strings, then through ApplyLockedConfig on real files. The file tests work
 * in a TempProfile: they lay out files, make the call and compare the results with the expected
 * text, along with the password stamp that tells whether a server still has to reload the
 * password. Later tests hold files open, overlap calls from several threads and run the demo
 * engine to see which password it reads back. Expected texts take host and key from build_config,
 * so they follow the values of the build.
 */
#include "engine/locked_config.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/utf.h"
#include "build_config.h"
#include "drive/files.h"
#include "drive/processes.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "engine/password.h"
#include "engine/paths.h"
#include "support/file_holder.h"
#include "support/profile.h"

namespace {

std::string configFile(const char* name) { return platform::JoinPath({engine::ConfigDir(), name}); }

// A failed read gives nullopt, not an empty string, so a missing file cannot pass for an empty one
// in a comparison.
std::optional<std::string> readFile(const std::string& path) {
    auto r = platform::ReadWholeFile(path);
    if (!r.ok())
        return std::nullopt;
    return r.value;
}

// The parent folder is made first, so a test can place a file before the config folder exists. A
// failed ASSERT leaves only this helper: the test is marked as failed but its body goes on.
void writeFile(const std::string& path, std::string_view data) {
    ASSERT_FALSE(platform::MkdirAll(platform::DirName(path)).failed());
    ASSERT_FALSE(platform::WriteWholeFile(path, data).failed()) << path;
}


std::string host() { return build_config::kRendezvousHost; }
std::string rkey() { return build_config::kRendezvousKey; }

// The entries stand in the order in which missing ones are appended to an existing file, so a
// change of order in the engine breaks the expected texts here. Each line ends with a line break,
// so further text can follow directly.
std::string forcedOptions() {
    return "custom-rendezvous-server = '" + host() + "'\nkey = '" + rkey() +
           "'\nverification-method = 'use-permanent-password'\napprove-mode = 'password-click'\nallow-hide-cm = 'N'\n";
}

// What TavikDesk_local.toml holds after a call that found no such file. A file that is already
// there keeps its own values, as ExistingFilesGetTheLockedValuesBack shows.
const std::string kLocal = "# Managed by TavikDesk\n[options]\nlang = 'fa'\ntheme = 'system'\n";

// A line matches when it starts with the key, followed by optional white space and "=". Tables
// play no part in the match: each matching line is replaced where it stands, and only when there
// is none is the entry appended at the very end, under whichever table comes last. Without an
// [options] table, a line break and the heading are added first, so "a = 1\n" gets a blank line
// before the heading while "a = 1" gets none.
TEST(TomlLines, SetTomlOptionTable) {
    // White space around "=" may include line breaks. In "key =\nnext = 1\nz = 2\n" the match runs
    // over the first break and takes "next = 1" as the value, so only "z = 2" is left after the
    // new line.
    struct Case {
        const char* name;
        std::string content;
        std::string want;
    } cases[] = {
        {"replaced in place, the rest untouched", "a = 1\n[options]\nkey = 'old'\nb = 2\n[x]\nc = 3\n",
         "a = 1\n[options]\nkey = 'v'\nb = 2\n[x]\nc = 3\n"},
        {"no spaces around =", "[options]\nkey=1\n", "[options]\nkey = 'v'\n"},
        {"a line in another table is replaced, nothing appended", "[a]\nkey = 'x'\n[options]\nz = 1\n",
         "[a]\nkey = 'v'\n[options]\nz = 1\n"},
        {"every matching line", "key = 1\n[t]\nkey = 2", "key = 'v'\n[t]\nkey = 'v'"},
        {"a longer key is another key", "[options]\nkeyboard = 1\n", "[options]\nkeyboard = 1\nkey = 'v'\n"},
        {"an indented line does not start with the key", "[options]\n  key = 1\n",
         "[options]\n  key = 1\nkey = 'v'\n"},
        {"no [options]: the table is added", "a = 1\n", "a = 1\n\n[options]\nkey = 'v'\n"},
        {"no [options], no final line break", "a = 1", "a = 1\n[options]\nkey = 'v'\n"},
        {"empty content", "", "\n[options]\nkey = 'v'\n"},
        {"appended to the last table", "[options]\nz = 1\n[b]\n", "[options]\nz = 1\n[b]\nkey = 'v'\n"},
        {"never glued to a last line without line break", "[options]\nz = 1", "[options]\nz = 1\nkey = 'v'\n"},
        // CRLF: a line ends only at "\n", so its "\r" goes with the replaced line.
        {"CRLF line", "[options]\r\nkey = 'old'\r\nz = 1\r\n", "[options]\r\nkey = 'v'\nz = 1\r\n"},
        {"CRLF last line", "[options]\r\nkey = 'old'\r", "[options]\r\nkey = 'v'"},
        {"white space before = crosses CRLF", "a = 1\r\nkey\r\n= 'x'\r\nb = 2\r\n", "a = 1\r\nkey = 'v'\nb = 2\r\n"},
        {"white space after = swallows the next line", "key =\nnext = 1\nz = 2\n", "key = 'v'\nz = 2\n"},
        {"and blank CRLF lines", "key =\r\n\r\nnext = 1\r\nz = 2\r\n", "key = 'v'\nz = 2\r\n"},
        {"= at the very end", "[options]\nkey =", "[options]\nkey = 'v'"},
        {"a lone CR is no line start", "[options]\rkey = 1\n", "[options]\rkey = 1\nkey = 'v'\n"},
        {"key without =", "[options]\nkey\n", "[options]\nkey\nkey = 'v'\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::setTomlOption(c.content, "key", "v"), c.want) << c.name;
}

TEST(TomlLines, ValuesAreWrittenLiterally) {
    // In a regex replacement, $1 and $& would stand for parts of the match; here they have to come
    // out as typed.
    EXPECT_EQ(engine::setTomlOption("key = 1\n", "key", "$1$&\\0"), "key = '$1$&\\0'\n");
    // As a pattern, the dot in "a.b" would also match the x of "axb". That line staying as it is
    // shows that the key is compared as plain text.
    EXPECT_EQ(engine::setTomlOption("a.b = 1\naxb = 2\n", "a.b", "v"), "a.b = 'v'\naxb = 2\n") << "key is no pattern";
}

TEST(TomlLines, AnOptionsLineEndsBeforeItsCarriageReturnAndMaySpanALineBreakAfterTheEquals) {
    const std::string content = "password = 'a'\r\nx = 1\npassword\t=\r\n'b'\r\n";
    // The spans are offsets with an exclusive end. Each one stops before the line feed but takes
    // the "\r" in front of it along, so whoever replaces a span drops that "\r" too. The first
    // runs from 0 to 15; the second starts at 22 and crosses the break after "=" to reach its
    // value, ending at 38.
    auto spans = engine::findTomlOptionLines(content, "password");
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(content.substr(spans[0].begin, spans[0].end - spans[0].begin), "password = 'a'\r");
    EXPECT_EQ(content.substr(spans[1].begin, spans[1].end - spans[1].begin), "password\t=\r\n'b'\r");
}

TEST(TomlLines, APasswordIsALiteralStringUnlessOnlyABasicStringCanHoldIt) {
    struct Case {
        // A std::string, as the last row holds a NUL in the middle, where a plain char pointer
        // would end the text.
        std::string password;
        std::string want;
    } cases[] = {
        {"Abc23456", "password = 'Abc23456'"},
        {"a\\b$1$&\"x", "password = 'a\\b$1$&\"x'"},
        {"رمز عبور", "password = 'رمز عبور'"},
        // Only what a literal string cannot hold turns the line into a basic string.
        {"it's", "password = \"it's\""},
        {"a'\\\"b", "password = \"a'\\\\\\\"b\""},
        {"tab\there", "password = \"tab\\there\""},
        {std::string("x\x01\x1F\x7F\b\f\r\ny", 9), "password = \"x\\u0001\\u001F\\u007F\\b\\f\\r\\ny\""},
        {std::string("nul\0end", 7), "password = \"nul\\u0000end\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::tomlPasswordLine(c.password), c.want) << c.password;
}

// The first call builds everything from nothing; the second, after the password was marked as
// loaded, has to find all of it right and leave the files alone.
TEST(LockedConfig, EmptyConfigFolderThenASecondCallChangesNothing) {
    testsupport::TempProfile profile;
    const std::string pw = "Abc23456";
    ASSERT_FALSE(engine::ApplyLockedConfig(pw, true).failed());

    const std::string main = "# Managed by TavikDesk\nrendezvous_server = '" + host() + "'\nserial = 0\n\n[options]\n" +
                             forcedOptions();
    EXPECT_EQ(readFile(configFile("TavikDesk2.toml")), main);
    EXPECT_EQ(readFile(configFile("TavikDesk_local.toml")), kLocal);
    EXPECT_EQ(readFile(configFile("TavikDesk.toml")), "password = 'Abc23456'\n");
    // The "reload:" prefix says that the password was written but no server has loaded it yet.
    // markPasswordLoaded leaves the bare digest, which is what the end of this test finds.
    EXPECT_EQ(readFile(engine::passwordStampPath()), "reload:" + engine::PasswordDigest(pw));
    EXPECT_TRUE(engine::passwordNeedsServerReload(pw));
    // The listing would also show a temporary file left behind. The stamp is absent from it
    // because it lives outside the config folder.
    EXPECT_EQ(testsupport::ListDir(engine::ConfigDir()),
              (std::set<std::string>{"TavikDesk.toml", "TavikDesk2.toml", "TavikDesk_local.toml"}));

    engine::markPasswordLoaded(pw);
    // Nothing is even written again: every file keeps its modification time.
    std::vector<uint64_t> written;
    // If StatPath fails, a default FileInfo stands in, so a missing file would give equal times
    // before and after; the content checks further down catch that case.
    for (const char* name : {"TavikDesk2.toml", "TavikDesk_local.toml", "TavikDesk.toml"})
        written.push_back(platform::StatPath(configFile(name)).value_or(platform::FileInfo{}).modified);
    // Without the pause, a rewrite could land on the same modification time and go unnoticed.
    Sleep(50);
    ASSERT_FALSE(engine::ApplyLockedConfig(pw, true).failed());
    std::vector<uint64_t> after;
    for (const char* name : {"TavikDesk2.toml", "TavikDesk_local.toml", "TavikDesk.toml"})
        after.push_back(platform::StatPath(configFile(name)).value_or(platform::FileInfo{}).modified);
    EXPECT_EQ(after, written);
    EXPECT_EQ(readFile(configFile("TavikDesk2.toml")), main);
    EXPECT_EQ(readFile(configFile("TavikDesk_local.toml")), kLocal);
    EXPECT_EQ(readFile(configFile("TavikDesk.toml")), "password = 'Abc23456'\n");
    EXPECT_EQ(readFile(engine::passwordStampPath()), engine::PasswordDigest(pw));
    EXPECT_FALSE(engine::passwordNeedsServerReload(pw));
}

TEST(LockedConfig, ExistingFilesGetTheLockedValuesBack) {
    testsupport::TempProfile profile;
    // The CRLF breaks tell replaced lines from untouched ones in the result: a replaced line loses
    // its "\r", the others keep theirs.
    const std::string crlf = "# engine's own\r\nrendezvous_server = 'elsewhere'\r\n\r\n[options]\r\n"
                             "approve-mode = 'click'\r\nallow-hide-cm = 'Y'\r\nother = 'kept'\r\n\r\n[ui]\r\n"
                             "key = 'in another table'\r\n";
    writeFile(configFile("TavikDesk2.toml"), crlf);
    writeFile(configFile("TavikDesk_local.toml"), "[options]\nlang = 'en'\n");
    ASSERT_FALSE(engine::ApplyLockedConfig("Abc23456", false).failed());

    // approve-mode, allow-hide-cm and key are replaced where they stand, key even though it is
    // under [ui]. The two entries that were missing follow at the end in the order of
    // forcedOptions, and so land under [ui] as well. The rendezvous_server line is not a forced
    // entry and keeps its value.
    EXPECT_EQ(readFile(configFile("TavikDesk2.toml")),
              "# engine's own\r\nrendezvous_server = 'elsewhere'\r\n\r\n[options]\r\n"
              "approve-mode = 'password-click'\nallow-hide-cm = 'N'\nother = 'kept'\r\n\r\n[ui]\r\n"
              "key = '" + rkey() + "'\n" +
              "custom-rendezvous-server = '" + host() + "'\nverification-method = 'use-permanent-password'\n");
    EXPECT_EQ(readFile(configFile("TavikDesk_local.toml")), "[options]\nlang = 'en'\n");
    EXPECT_FALSE(platform::PathExists(configFile("TavikDesk.toml"))) << "no password asked for";
    EXPECT_FALSE(platform::PathExists(engine::passwordStampPath()));
}

TEST(LockedConfig, BlankFileStartsFromTheTemplate) {
    testsupport::TempProfile profile;
    // White space alone counts as no content, so the file gets the template's head with
    // rendezvous_server and serial, not just the forced options added to what was there.
    writeFile(configFile("TavikDesk2.toml"), " \r\n\t\n");
    ASSERT_FALSE(engine::ApplyLockedConfig("Abc23456", false).failed());
    EXPECT_EQ(readFile(configFile("TavikDesk2.toml")),
              "# Managed by TavikDesk\nrendezvous_server = '" + host() + "'\nserial = 0\n\n[options]\n" +
                  forcedOptions());
}

// The marker is raised when the password line changes or when the stamp is missing or blank;
// otherwise its text stays, whatever it says. The line is compared as text, not by value: with
// CRLF the old line includes its "\r", so the same password still counts as changed. A missing
// password line goes on top, since at the end it would fall into the last table, such as [t].
TEST(LockedConfig, PasswordLineAndReloadMarkerTable) {
    const std::string pw = "Abc23456";
    const std::string digest = engine::PasswordDigest(pw);
    const std::string reload = "reload:" + digest;
    struct Case {
        const char* name;
        std::optional<std::string> toml;   // TavikDesk.toml before; nullopt: missing
        std::optional<std::string> stamp;  // password.stamp before; nullopt: missing
        std::string password;
        std::string wantToml;
        std::string wantStamp;
    } cases[] = {
        {"same line, loaded marker stays", "password = 'Abc23456'\n", digest, pw, "password = 'Abc23456'\n", digest},
        {"same line, no marker", "password = 'Abc23456'\n", std::nullopt, pw, "password = 'Abc23456'\n", reload},
        {"same line, blank marker", "password = 'Abc23456'\n", " \n", pw, "password = 'Abc23456'\n", reload},
        {"same line, other marker text stays", "password = 'Abc23456'\n", "whatever", pw, "password = 'Abc23456'\n",
         "whatever"},
        {"changed line", "password = 'Old23456'\n", digest, pw, "password = 'Abc23456'\n", reload},
        {"changed spacing counts as changed", "password='Abc23456'\n", digest, pw, "password = 'Abc23456'\n",
         reload},
        {"no file", std::nullopt, digest, pw, "password = 'Abc23456'\n", reload},
        {"after other content keeps its place", "a = 1\npassword = 'Old23456'\nb = 2\n", digest, pw,
         "a = 1\npassword = 'Abc23456'\nb = 2\n", reload},
        {"none goes on top", "a = 1\n[t]\nb = 2\n", digest, pw, "password = 'Abc23456'\na = 1\n[t]\nb = 2\n",
         reload},
        {"every password line", "password = 'x'\n[t]\npassword = 'y'\n", digest, pw,
         "password = 'Abc23456'\n[t]\npassword = 'Abc23456'\n", reload},
        {"CRLF: the old line keeps its CR, so it differs", "a = 1\r\npassword = 'Abc23456'\r\nb = 2\r\n", digest,
         pw, "a = 1\r\npassword = 'Abc23456'\nb = 2\r\n", reload},
        {"replacement is literal", "password = 'x'\n", std::nullopt, "$1$&\\0", "password = '$1$&\\0'\n",
         "reload:" + engine::PasswordDigest("$1$&\\0")},
        {"a quote gives a basic string", "password = 'x'\n", std::nullopt, "it's-me", "password = \"it's-me\"\n",
         "reload:" + engine::PasswordDigest("it's-me")},
        {"a basic-string line written before counts as unchanged", "password = \"it's-me\"\n",
         engine::PasswordDigest("it's-me"), "it's-me", "password = \"it's-me\"\n", engine::PasswordDigest("it's-me")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new profile for each row keeps the files and the stamp of the row before out of this
        // one, which the rows with nullopt depend on.
        testsupport::TempProfile profile;
        if (c.toml)
            writeFile(configFile("TavikDesk.toml"), *c.toml);
        if (c.stamp)
            writeFile(engine::passwordStampPath(), *c.stamp);
        ASSERT_FALSE(engine::ApplyLockedConfig(c.password, true).failed());
        EXPECT_EQ(readFile(configFile("TavikDesk.toml")), c.wantToml);
        EXPECT_EQ(readFile(engine::passwordStampPath()), c.wantStamp);
    }
}

// Puts the byte order mark in front and writes each 16-bit unit in the chosen order; wchar_t has
// 16 bits on Windows, so surrogate pairs pass through unit by unit. The letter a (0x0061) becomes
// FF FE 61 00, or FE FF 00 61 in big-endian order.
std::string utf16(std::string_view utf8, bool bigEndian) {
    std::wstring w = base::Widen(utf8);
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (wchar_t c : w) {
        char hi = static_cast<char>((c >> 8) & 0xFF), lo = static_cast<char>(c & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

// The result has three meanings: nullopt says that the bytes can stay as they are, a text is the
// UTF-8 to use in their place, and an empty string says that nothing readable was found. Tab, CR
// and LF are accepted, other control characters and DEL are not. A mark at the start does not
// rescue bad content after it.
TEST(TomlLines, NormalizedConfigTextTable) {
    struct Case {
        const char* name;
        // The UTF-8 mark is a literal of its own in the rows below: an "a" right after \xBF would
        // be read as one more hex digit of the escape.
        std::string bytes;
        std::optional<std::string> want;
    } cases[] = {
        {"UTF-8 text stays", "a = 'x'\r\n\tb = 1\n", std::nullopt},
        {"empty stays", "", std::nullopt},
        {"UTF-8 mark dropped", "\xEF\xBB\xBF" "a = 'é'\n", "a = 'é'\n"},
        {"UTF-16LE converted", utf16("a = 'رمز'\r\n", false), "a = 'رمز'\r\n"},
        {"UTF-16BE converted", utf16("a = 1\n", true), "a = 1\n"},
        {"UTF-16 of odd length", utf16("a", false) + "x", ""},
        {"UTF-16 with a lone surrogate", std::string("\xFF\xFE\x00\xD8", 4), ""},
        {"not UTF-8", "a = '\xC3\x28'\n", ""},
        {"a NUL", std::string("a = 1\0\n", 7), ""},
        {"a control character", "a = '\x01'\n", ""},
        {"DEL", "a = '\x7F'\n", ""},
        {"a mark before a control character", "\xEF\xBB\xBF\x02", ""},
    };
    // An optional without a value differs from one that holds an empty string, so this comparison
    // keeps "stays" and "unreadable" apart.
    for (const auto& c : cases)
        EXPECT_EQ(engine::normalizedConfigText(c.bytes), c.want) << c.name;
}

// A file in another encoding, or no text at all, is one the engine cannot read: it comes back
// as UTF-8 with its entries (or from scratch when there were none to keep), and a password file
// that could not be read raises the marker, so the server reloads the password it never had.
TEST(LockedConfig, FilesTheEngineCannotReadAreMadeReadable) {
    const std::string pw = "Abc23456";
    const std::string digest = engine::PasswordDigest(pw);
    // What takes the place of a main file from which nothing could be kept.
    const std::string template2 =
        "# Managed by TavikDesk\nrendezvous_server = '" + host() + "'\nserial = 0\n\n[options]\n" + forcedOptions();
    const std::string engines2 = "[options]\napprove-mode = 'click'\nother = 'kept'\n";
    // approve-mode is corrected in its place and "other" stays; the four missing entries follow in
    // their usual order.
    const std::string kept2 = "[options]\napprove-mode = 'password-click'\nother = 'kept'\ncustom-rendezvous-server = '" +
                              host() + "'\nkey = '" + rkey() +
                              "'\nverification-method = 'use-permanent-password'\nallow-hide-cm = 'N'\n";
    const std::string engines = "password = 'Abc23456'\nengine-id = 'kept'\n";
    std::string noise;
    // The step 149 is odd, so the first 256 values run through each byte value once, NUL and
    // control characters included. The bytes begin 07 9C, which is no byte order mark, and they
    // are the same on each run.
    for (int i = 0; i < 300; ++i)
        noise += static_cast<char>((i * 149 + 7) & 0xFF);
    struct Case {
        const char* name;
        std::string main, password;
        std::string wantMain, wantPassword, wantStamp;
    } cases[] = {
        {"UTF-8 marks", "\xEF\xBB\xBF" + engines2, "\xEF\xBB\xBF" + engines, kept2, engines, "reload:" + digest},
        {"UTF-16LE", utf16(engines2, false), utf16(engines, false), kept2, engines, "reload:" + digest},
        {"UTF-16BE", utf16(engines2, true), utf16(engines, true), kept2, engines, "reload:" + digest},
        {"random bytes", noise, noise, template2, "password = 'Abc23456'\n", "reload:" + digest},
        {"readable files stay, and so does the loaded marker", engines2, engines, kept2, engines, digest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempProfile profile;
        writeFile(configFile("TavikDesk2.toml"), c.main);
        writeFile(configFile("TavikDesk.toml"), c.password);
        // The stamp starts as loaded in each row, so a "reload:" prefix afterwards can only come
        // from this call. In the rows with a mark or UTF-16 the password itself was already right,
        // yet the marker has to go up because the file had to be converted.
        writeFile(engine::passwordStampPath(), digest);
        ASSERT_FALSE(engine::ApplyLockedConfig(pw, true).failed());
        EXPECT_EQ(readFile(configFile("TavikDesk2.toml")), c.wantMain);
        EXPECT_EQ(readFile(configFile("TavikDesk.toml")), c.wantPassword);
        EXPECT_EQ(readFile(engine::passwordStampPath()), c.wantStamp);
    }
}

TEST(LockedConfig, FailedWritesReturnTheError) {
    {
        SCOPED_TRACE("a file stands where the config folder should be");
        testsupport::TempProfile profile;
        // The path of the folder is taken by a file, so no file can be created below it.
        writeFile(engine::ConfigDir(), "not a folder");
        EXPECT_TRUE(engine::ApplyLockedConfig("Abc23456", true).failed());
        EXPECT_EQ(readFile(engine::ConfigDir()), "not a folder");
        EXPECT_FALSE(platform::PathExists(engine::passwordStampPath()));
    }
    {
        SCOPED_TRACE("a folder stands where TavikDesk2.toml should be");
        testsupport::TempProfile profile;
        ASSERT_FALSE(platform::MkdirAll(configFile("TavikDesk2.toml")).failed());
        EXPECT_TRUE(engine::ApplyLockedConfig("Abc23456", true).failed());
        // The main file comes first, and its failure ends the call: neither the local file nor the
        // password file was started, and no temporary file is left.
        EXPECT_EQ(testsupport::ListDir(engine::ConfigDir()), std::set<std::string>{"TavikDesk2.toml"});
        EXPECT_FALSE(platform::PathExists(engine::passwordStampPath()));
    }
    {
        SCOPED_TRACE("a folder stands where TavikDesk.toml should be");
        testsupport::TempProfile profile;
        ASSERT_FALSE(platform::MkdirAll(configFile("TavikDesk.toml")).failed());
        EXPECT_TRUE(engine::ApplyLockedConfig("Abc23456", true).failed());
        // Here the main and local files are already written when the password file fails. A failed
        // call can therefore leave part of the work done; it does not undo the earlier files.
        EXPECT_EQ(testsupport::ListDir(engine::ConfigDir()),
                  (std::set<std::string>{"TavikDesk.toml", "TavikDesk2.toml", "TavikDesk_local.toml"}));
        EXPECT_TRUE(platform::StatPath(configFile("TavikDesk.toml"))->isDir);
        EXPECT_FALSE(platform::PathExists(engine::passwordStampPath())) << "no marker for a password not written";
        // Without the password, TavikDesk.toml is not touched, so the folder in its place does no
        // harm.
        EXPECT_FALSE(engine::ApplyLockedConfig("Abc23456", false).failed()) << "without the password it succeeds";
    }
}

// A configuration file that a scanner holds for a moment is waited for, not taken for an empty
// one: the engine's own entries in it (its identity and key pair among them) stay.
TEST(LockedConfig, AFileHeldForAMomentKeepsTheEnginesEntries) {
    using namespace std::chrono_literals;
    const std::string pw = "Abc23456";
    // Both files already hold what the call wants, so the right outcome is no change at all. A
    // held file taken for an empty one would be rebuilt without enc_id, key_pair, serial or
    // av1-test, and the comparisons below would show it.
    const std::string engineToml = "enc_id = 'AbCd'\nkey_pair = [[1, 2], [3, 4]]\npassword = '" + pw + "'\n";
    const std::string mainToml = "rendezvous_server = 'x'\nserial = 7\n\n[options]\n" + forcedOptions() +
                                 "av1-test = 'Y'\n";
    for (const char* name : {"TavikDesk.toml", "TavikDesk2.toml"}) {
        SCOPED_TRACE(name);
        testsupport::TempProfile profile;
        writeFile(configFile("TavikDesk.toml"), engineToml);
        writeFile(configFile("TavikDesk2.toml"), mainToml);
        writeFile(configFile("TavikDesk_local.toml"), kLocal);
        // The stamp says loaded, so a password file wrongly taken as missing would also show up as
        // a raised marker.
        writeFile(engine::passwordStampPath(), engine::PasswordDigest(pw));
        testsupport::FileHolder holder(configFile(name));
        ASSERT_TRUE(holder.holding());
        // The release after 300 ms falls well within the 3 s that the call may wait, so it has to
        // succeed.
        holder.releaseAfter(300ms);
        auto err = engine::ApplyLockedConfig(pw, true, 3s);
        EXPECT_FALSE(err) << err.message();
        EXPECT_EQ(readFile(configFile("TavikDesk.toml")), engineToml);
        EXPECT_EQ(readFile(configFile("TavikDesk2.toml")), mainToml);
        EXPECT_EQ(readFile(engine::passwordStampPath()), engine::PasswordDigest(pw)) << "no reload asked";
    }
}

// Held past the wait, a file is reported and nothing of it changes; the next call after the
// release does what a normal call does.
TEST(LockedConfig, AFileHeldPastTheWaitIsReportedAndLeftAsItIs) {
    using namespace std::chrono_literals;
    const std::string pw = "Abc23456";
    const std::string engineToml = "enc_id = 'AbCd'\npassword = '" + pw + "'\n";
    // approve-mode has a wrong value, so the call has something to write to the main file; being
    // held must keep that change out.
    const std::string mainToml = "rendezvous_server = 'x'\n\n[options]\napprove-mode = 'click'\n";
    const std::string stamp = engine::PasswordDigest(pw);
    // The marker only decides whether to raise itself: held, it is left alone but the
    // configuration is in place, so the call succeeds and the server may still start.
    struct Case {
        std::string path;
        std::string content;
        // Whether the call has to fail while this file is held.
        bool reported;
    } cases[] = {{"TavikDesk.toml", engineToml, true},
                 {"TavikDesk2.toml", mainToml, true},
                 {"password.stamp", stamp, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        testsupport::TempProfile profile;
        writeFile(configFile("TavikDesk.toml"), engineToml);
        writeFile(configFile("TavikDesk2.toml"), mainToml);
        writeFile(engine::passwordStampPath(), stamp);
        // The stamp lives outside the config folder, so its path cannot come from configFile.
        const std::string held = c.path == "password.stamp" ? engine::passwordStampPath() : configFile(c.path.c_str());
        {
            // The holder lives to the end of the inner block, longer than the 300 ms wait of the
            // call. The file is read back only after that, when it can be opened again.
            testsupport::FileHolder holder(held);
            ASSERT_TRUE(holder.holding());
            EXPECT_EQ(engine::ApplyLockedConfig(pw, true, 300ms).failed(), c.reported);
        }
        EXPECT_EQ(readFile(held), c.content);
        EXPECT_EQ(readFile(engine::passwordStampPath()), stamp) << "no reload asked";
        // The same call again with nothing held: it has to succeed in each row, whichever file was
        // in the way before.
        ASSERT_FALSE(engine::ApplyLockedConfig(pw, true, 300ms));
        EXPECT_EQ(readFile(configFile("TavikDesk.toml")), engineToml);
        // The file began with 'click', so finding this entry shows that the locked value is in
        // place by now at the latest.
        EXPECT_NE(readFile(configFile("TavikDesk2.toml"))->find("approve-mode = 'password-click'"), std::string::npos);
        EXPECT_EQ(readFile(engine::passwordStampPath()), stamp);
    }
}

// Four threads make 25 calls each on one profile, 100 in all. Thread 0 leaves the password out,
// the other three write it, and thread 3 also marks it as loaded, so writing and marking overlap.
TEST(LockedConfig, OverlappingCallsAllSucceedAndLeaveWholeFiles) {
    testsupport::TempProfile profile;
    const std::string pw = "Abc23456";
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, as the loop goes on changing it while the threads run. The rest
        // is captured by reference and outlives the threads because they are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                if (engine::ApplyLockedConfig(pw, t != 0).failed())
                    ++failures;
                if (t == 3)
                    engine::markPasswordLoaded(pw);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    // All calls want the same text, so whatever their order, the file has to end up exactly as a
    // single call leaves it; a mix of two writes would differ.
    EXPECT_EQ(readFile(configFile("TavikDesk2.toml")),
              "# Managed by TavikDesk\nrendezvous_server = '" + host() + "'\nserial = 0\n\n[options]\n" +
                  forcedOptions());
    EXPECT_EQ(readFile(configFile("TavikDesk.toml")), "password = 'Abc23456'\n");
    EXPECT_EQ(testsupport::ListDir(engine::ConfigDir()),
              (std::set<std::string>{"TavikDesk.toml", "TavikDesk2.toml", "TavikDesk_local.toml"}));
    // Only the presence of the stamp is checked. Its text depends on whether a call or
    // markPasswordLoaded came last.
    EXPECT_EQ(testsupport::ListDir(engine::RootDir()), std::set<std::string>{"password.stamp"});
}

}  // namespace

namespace {

// What the demo engine's server loaded from the user's configuration, as a TOML reader gives it.
std::string passwordTheEngineLoaded() {
    testsupport::TempDir out;
    const std::string record = out.path() + "\\loaded.txt";
    // The demo engine gets the path for its record through the environment, so both variables have
    // to stay set until the run is over.
    testsupport::ScopedEnv loaded("TAVIK_DEMO_LOADED", record.c_str());
    testsupport::ScopedEnv once("TAVIK_DEMO_SERVER", "exit");
    drive::Ran ran = drive::RunAndCapture(testsupport::DemoAppDir() + "\\TavikDesk.exe", {"--server"}, 30000);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a string.
    EXPECT_TRUE(ran.finished);
    // If no record was written, the text is empty and the search below ends in the "no password
    // line" answer, which makes the caller's comparison fail with a readable message.
    std::string text = drive::ReadFileBytes(record).value_or("");
    const std::string key = "password = ";
    size_t at = text.find(key);
    if (at == std::string::npos)
        return "<no password line in: " + text + ">";
    at += key.size();
    // In "password = abc\n" the value starts at 11 and the break is at 14, so three characters are
    // taken. Without a final break, find gives npos, the count becomes huge and substr stops at
    // the end of the text.
    return text.substr(at, text.find('\n', at) - at);
}

// One rule for every engine's password: whatever it allows, the writer puts into TOML so that the
// engine reads back exactly that password, per user and in the service's folder alike; what it
// refuses is written nowhere.
TEST(LockedConfig, EveryPasswordTheRuleAllowsReadsBackExactly) {
    // The entries mix both kinds of quotes, backslashes and Persian text, also at the very end,
    // where a wrong escape would swallow the closing quote.
    const std::string allowed[] = {
        "it's-me'",
        "say \"hi\" now",
        "back\\slash\\",
        "'\"\\mixed\\\"'",
        "رمز‌عبور-پشتیبانی",  // with a zero-width non-joiner, as Persian is typed
        "رمز 'تاویک' \"۱۲۳\" \\",
    };
    for (const std::string& pw : allowed) {
        SCOPED_TRACE(pw);
        ASSERT_TRUE(engine::IsUsablePassword(pw));
        testsupport::TempProfile profile;
        ASSERT_FALSE(engine::ApplyLockedConfig(pw, true));
        EXPECT_EQ(passwordTheEngineLoaded(), pw) << *readFile(configFile("TavikDesk.toml"));
        // The service's folder gets the same line.
        testsupport::TempDir service;
        ASSERT_FALSE(engine::ApplyLockedConfigIn(service.path(), pw));
        // Comparing whole files shows that both ways of writing produce the same bytes, so the
        // value read back by the engine above counts for the service's folder too.
        EXPECT_EQ(readFile(service.path() + "\\TavikDesk.toml"), readFile(configFile("TavikDesk.toml")));
    }
    // Tab and line feed are refused here although tomlPasswordLine can escape them: the limit lies
    // in the password rule, not in what TOML can hold. The list also has the Unicode line and
    // paragraph separators, a text that is too short, one that is too long and one with spaces at
    // both ends.
    const std::string refused[] = {
        "line\xE2\x80\xA8separator", "para\xE2\x80\xA9graph", "tab\there", "new\nline", "short", std::string(257, 'x'),
        " padded ",
    };
    for (const std::string& pw : refused) {
        SCOPED_TRACE(pw);
        // The profile is new, so the missing files below prove that the refusal comes before
        // anything about the password is written.
        testsupport::TempProfile profile;
        EXPECT_EQ(engine::ApplyLockedConfig(pw, true).code(), static_cast<unsigned long>(ERROR_INVALID_PASSWORD));
        EXPECT_FALSE(platform::PathExists(configFile("TavikDesk.toml")));
        EXPECT_FALSE(platform::PathExists(engine::passwordStampPath()));
        testsupport::TempDir service;
        EXPECT_EQ(engine::ApplyLockedConfigIn(service.path(), pw).code(),
                  static_cast<unsigned long>(ERROR_INVALID_PASSWORD));
        EXPECT_FALSE(platform::PathExists(service.path() + "\\TavikDesk.toml"));
    }
}

}  // namespace
