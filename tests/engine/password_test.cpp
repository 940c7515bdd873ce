/*
 * Exercises the support password through its life on disk: making one, storing it protected for
 * the Windows user, reading back whatever the file holds, and telling a running server to load a
 * new one. The file tests create a temporary profile first, because the engine takes its paths
 * from environment variables, and then compare both the returned value and the files left in the
 * root folder. Two small state files work beside the password: a stamp that says whether the
 * server must reload, and a pending password that counts only together with its mark. Error paths
 * are checked as closely as the good ones, since a caller must not show a password that was not
 * stored.
 */
#include "engine/password.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "base/utf.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "engine/full_access/full_access.h"
#include "engine/password_change.h"
#include "engine/paths.h"
#include "support/file_holder.h"
#include "support/profile.h"

namespace {

// A failed read is recorded but does not stop the test: the value is returned anyway, so the
// comparison at the caller runs as well.
std::string readFile(const std::string& path) {
    auto r = platform::ReadWholeFile(path);
    EXPECT_TRUE(r.ok()) << path << ": " << r.error.message();
    return r.value;
}

// Creates the parent folder first, because a fresh profile has no root folder yet. The ASSERT
// macros leave only this helper, so after a failure here the calling test still goes on.
void writeFile(const std::string& path, std::string_view data) {
    ASSERT_FALSE(platform::MkdirAll(platform::DirName(path)).failed());
    ASSERT_FALSE(platform::WriteWholeFile(path, data).failed()) << path;
}


// Checks form only: the exact length, and characters from the alphabet. It cannot tell whether a
// password is new, so tests that care also compare it with the earlier one.
bool isGeneratedPassword(const std::string& pw) {
    if (pw.size() != engine::kGeneratedPasswordLength)
        return false;
    for (char c : pw)
        if (engine::passwordAlphabet.find(c) == std::string_view::npos)
            return false;
    return true;
}

// Builds file content in the protected form, so that a table row can hold any text, including text
// the engine would refuse to keep.
std::string protect(std::string_view plain) {
    auto blob = engine::protectForUser(plain);
    EXPECT_TRUE(blob.ok()) << blob.error.message();
    return blob.value;
}

// The expected values are the standard SHA-256 results, not output of the engine. Letter case
// matters, because the stamp tests below compare the file's text with this digest exactly.
TEST(Password, DigestIsLowerCaseSha256Hex) {
    EXPECT_EQ(engine::PasswordDigest(""), "e3b021cf675f0899c37facfd21ee4521f41936ef885fcc8988be15649731e707");
    EXPECT_EQ(engine::PasswordDigest("abc"), "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212");
}

// A byte has 256 values and the alphabet 57 characters, and 4 * 57 = 228. Bytes 0 to 227 therefore
// give each index four times, and 228 to 255 must be refused. Taking them modulo 57 would give the
// first 28 characters a fifth hit and make them more likely.
TEST(Password, ByteToIndexHasNoModuloBias) {
    std::vector<int> hits(engine::passwordAlphabet.size(), 0);
    int rejected = 0;
    for (int b = 0; b < 256; ++b) {
        auto idx = engine::passwordIndexFromByte(static_cast<unsigned char>(b));
        if (!idx) {
            // Together with the count of 28 after the loop, this pins the refused bytes to exactly
            // 228 to 255.
            EXPECT_GE(b, 228) << b;
            ++rejected;
            continue;
        }
        // Fatal on purpose: the next line would write outside the vector with an index that is too
        // large.
        ASSERT_LT(*idx, hits.size());
        ++hits[*idx];
    }
    EXPECT_EQ(rejected, 256 - 228);
    for (size_t i = 0; i < hits.size(); ++i)
        EXPECT_EQ(hits[i], 4) << "index " << i;
}

TEST(Password, GeneratedPasswordsUseTheWholeAlphabet) {
    // The numbers 228 and 4 in the test above follow from this size, so a change to the alphabet
    // means working them out again.
    EXPECT_EQ(engine::passwordAlphabet.size(), 57u);
    // 2000 passwords are 16000 draws: a character is missing with probability 57 * (56/57)^16000,
    // about 1e-121, so this check never flakes.
    std::set<char> seen;
    for (int i = 0; i < 2000; ++i) {
        auto pw = engine::GeneratePassword();
        ASSERT_TRUE(pw.ok()) << pw.error.message();
        ASSERT_TRUE(isGeneratedPassword(pw.value)) << pw.value;
        seen.insert(pw.value.begin(), pw.value.end());
    }
    // Equality checks both directions: no character is missing, and none from outside the alphabet
    // has slipped in.
    EXPECT_EQ(seen, std::set<char>(engine::passwordAlphabet.begin(), engine::passwordAlphabet.end()));
}

TEST(Password, FirstStartCreatesAProtectedPasswordThatLaterStartsKeep) {
    testsupport::TempProfile profile;
    auto first = engine::LoadOrCreatePassword();
    ASSERT_TRUE(first.ok()) << first.error.message();
    EXPECT_TRUE(isGeneratedPassword(first.value)) << first.value;

    // Two checks belong together here: the password's text does not occur in the file, yet
    // unprotecting the file gives it back. The first alone would also pass for a file of rubbish.
    std::string stored = readFile(engine::PasswordPath());
    EXPECT_EQ(stored.find(first.value), std::string::npos) << "stored in clear text";
    EXPECT_EQ(engine::unprotectForUser(stored), first.value);

    // Stands for a later start: the profile is the same, so the password must come from the file.
    auto second = engine::LoadOrCreatePassword();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value, first.value);
    EXPECT_EQ(readFile(engine::PasswordPath()), stored) << "a protected file is not rewritten";
}

TEST(Password, StoredFileTable) {
    // Changing one byte in the middle keeps the blob's length but spoils it. The row below expects
    // a new password, so the damaged bytes must not be taken as plain text either.
    std::string damaged = protect("was-the-password");
    damaged[damaged.size() / 2] ^= 0x5A;
    // The step 167 is odd, so the first 256 rounds give every byte value once, zero and control
    // characters included, and the same bytes on every run. The second byte is 167 + 13 = 180
    // (0xB4), which cannot start a UTF-8 character.
    std::string binary;
    for (int i = 0; i < 300; ++i)
        binary.push_back(static_cast<char>((i * 167 + 13) & 0xFF));

    // The rows fix the limits of the rule, counted after trimming: five characters are replaced
    // and six kept, 256 are kept and 257 replaced. Only content that unprotects to text with a
    // line break or separator, or to text that is too long, leaves a copy beside the new file.
    // Short text, binary data and a damaged blob are replaced without one.
    struct Case {
        const char* name;
        std::string content;
        const char* keep;  // nullptr: replaced by a new password
        bool keptAside = false;  // the replaced file's bytes kept in support.pwd.rejected
    } cases[] = {
        {"five characters", "abcde", nullptr},
        {"six characters", "abcdef", "abcdef"},
        {"hand-written with spaces and CRLF", "  hand written pw \r\n", "hand written pw"},
        {"Persian plain text", "رمز-پشتیبانی", "رمز-پشتیبانی"},
        {"protected", protect("Secret77"), "Secret77"},
        {"protected, trimmed", protect(" Secret77\n"), "Secret77"},
        {"protected but short after trimming", protect("  abc  "), nullptr},
        {"empty", "", nullptr},
        {"random binary", binary, nullptr},
        {"valid UTF-8 with a control character", "abcdef\x01ghi", nullptr},
        {"invalid UTF-8", "abc\xC0\xAF" "defgh", nullptr},
        {"damaged protected blob", damaged, nullptr},
        // The one rule: quotes and backslashes stand, in either form.
        {"plain with quotes", "it's \"mine\" \\ رمز", "it's \"mine\" \\ رمز"},
        {"protected with quotes", protect("Pw'2345\"6\\"), "Pw'2345\"6\\"},
        // Text some engine could not take is replaced, never silently lost: kept beside.
        {"protected with a line separator", protect("pass\xE2\x80\xA8word"), nullptr, true},
        {"protected with a paragraph separator", protect("pass\xE2\x80\xA9word"), nullptr, true},
        {"protected with a line break inside", protect("pass\r\nword"), nullptr, true},
        {"protected, longer than the rule allows", protect(std::string(257, 'p')), nullptr, true},
        {"protected, the longest the rule allows", protect(std::string(256, 'p')), nullptr},
    };
    // The row stores only a pointer, so this string has to live as long as the loop below.
    const std::string longest(256, 'p');
    // Addresses the row by its position: the 256-character case must stay last, or another row
    // gets the wrong expectation.
    cases[std::size(cases) - 1].keep = longest.c_str();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new profile for each row, because the folder listings below would otherwise show files
        // left by the row before.
        testsupport::TempProfile profile;
        writeFile(engine::PasswordPath(), c.content);
        auto pw = engine::LoadOrCreatePassword();
        ASSERT_TRUE(pw.ok()) << pw.error.message();
        if (c.keep)
            EXPECT_EQ(pw.value, c.keep);
        else
            EXPECT_TRUE(isGeneratedPassword(pw.value)) << pw.value;
        // What is shown works for both engines.
        EXPECT_TRUE(engine::IsUsablePassword(pw.value)) << pw.value;
        // Whatever was there, the file now holds the returned password in protected form.
        auto stored = engine::unprotectForUser(readFile(engine::PasswordPath()));
        // Must be fatal, as the next line dereferences the value.
        ASSERT_TRUE(stored.has_value());
        // Trimmed before comparing, because a protected file may still hold the white space around
        // the password, as in the row with " Secret77\n".
        EXPECT_EQ(base::TrimSpace(*stored), pw.value);
        if (c.keptAside) {
            // The listing is compared as a whole set, so a temporary file left behind by the write
            // would fail here too.
            EXPECT_EQ(testsupport::ListDir(engine::RootDir()),
                      (std::set<std::string>{"support.pwd", "support.pwd.rejected"}));
            // The copy holds the original bytes, still in protected form, and not the text they
            // unprotect to.
            EXPECT_EQ(readFile(engine::rejectedPasswordPath()), c.content);
        } else {
            EXPECT_EQ(testsupport::ListDir(engine::RootDir()), std::set<std::string>{"support.pwd"});
        }
    }
}

// Every generated password follows the rule, in the one function that decides it.
TEST(Password, GeneratedPasswordsFollowTheRule) {
    for (int i = 0; i < 200; ++i) {
        auto pw = engine::GeneratePassword();
        ASSERT_TRUE(pw.ok());
        ASSERT_TRUE(engine::IsUsablePassword(pw.value)) << pw.value;
    }
    // Tries the whole alphabet as one password. Its 57 characters are within the length limits, so
    // this can fail only over a character the rule refuses, without relying on which ones the 200
    // draws produced.
    EXPECT_TRUE(engine::IsUsablePassword(std::string(engine::passwordAlphabet)));
}

TEST(Password, PlainTextFallbackAcceptsOnlyText) {
    // White space is trimmed only at the ends, so the tab in the middle remains and counts as a
    // control character.
    EXPECT_EQ(engine::plainTextPassword(" abc\tdef \n"), std::nullopt) << "inner tab";
    // The literal is split because a hex escape takes all hex digits that follow: "\x7Fdef" would
    // be read as one oversized escape.
    EXPECT_EQ(engine::plainTextPassword("abc\x7F" "def"), std::nullopt);
    EXPECT_EQ(engine::plainTextPassword("abc\xC2\x85" "def"), std::nullopt) << "C1 control";
    // These three bytes would decode to U+D800, half of a surrogate pair, which UTF-8 does not
    // allow.
    EXPECT_EQ(engine::plainTextPassword("\xED\xA0\x80" "abcdef"), std::nullopt) << "surrogate";
    // An overlong form of "/" (U+002F), which has to be written as one byte.
    EXPECT_EQ(engine::plainTextPassword("\xE0\x80\xAF" "abcdef"), std::nullopt) << "overlong";
    // The counterpart to the refusals: outer line breaks and spaces go, while the inner space and
    // a four-byte character stay.
    EXPECT_EQ(engine::plainTextPassword("\r\n pass word\xF0\x9F\x94\x91 \r\n"), "pass word\xF0\x9F\x94\x91");
}

TEST(Password, FailedWriteReturnsTheErrorAndLeavesNothingHalfWritten) {
    {
        SCOPED_TRACE("a file stands where the root folder should be");
        testsupport::TempProfile profile;
        // With a file in its place the root folder cannot be created, so there is nowhere to store
        // a password. The call must then return an error and an empty value, and leave the file
        // untouched.
        writeFile(engine::RootDir(), "not a folder");
        auto pw = engine::LoadOrCreatePassword();
        EXPECT_TRUE(pw.error.failed());
        EXPECT_EQ(pw.value, "");
        EXPECT_EQ(readFile(engine::RootDir()), "not a folder");
        EXPECT_EQ(testsupport::ListDir(profile.localAppData()), std::set<std::string>{"TavikDesk"});
    }
    {
        SCOPED_TRACE("a folder stands where support.pwd should be");
        testsupport::TempProfile profile;
        // MkdirAll on the password's own path makes a folder there, which can be neither read nor
        // replaced as a file.
        ASSERT_FALSE(platform::MkdirAll(engine::PasswordPath()).failed());
        auto pw = engine::LoadOrCreatePassword();
        EXPECT_TRUE(pw.error.failed());
        EXPECT_EQ(pw.value, "");
        // A single entry shows that the failed attempt left no temporary file beside the folder.
        EXPECT_EQ(testsupport::ListDir(engine::RootDir()), std::set<std::string>{"support.pwd"});
        EXPECT_TRUE(platform::StatPath(engine::PasswordPath())->isDir);
    }
}

// A reload is due when the stamp is missing or begins with "reload:" in lower case; what follows
// the marker does not matter. Seven bytes, "reload:", are enough, while "reload" without the colon
// is other text. A bare digest asks for no reload, even that of another password.
TEST(Password, ReloadMarkerTable) {
    const std::string pw = "Abc23456";
    const std::string digest = engine::PasswordDigest(pw);
    struct Case {
        const char* name;
        // Optional, because a missing file and an empty one have opposite results: the first asks
        // for a reload, the second does not.
        std::optional<std::string> stamp;  // nullopt: no file
        bool reload;
    } cases[] = {
        {"missing", std::nullopt, true},
        {"reload and the digest", "reload:" + digest, true},
        {"reload and the digest, with line break", "reload:" + digest + "\r\n", true},
        {"reload for another password", "reload:" + engine::PasswordDigest("other-pw"), true},
        {"reload alone (7 bytes)", "reload:", true},
        {"the digest", digest, false},
        {"the digest, with white space", "  " + digest + "\n", false},
        {"another password's digest", engine::PasswordDigest("other-pw"), false},
        {"upper-case marker", "RELOAD:" + digest, false},
        {"other text", "something else", false},
        {"short text", "reload", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempProfile profile;
        if (c.stamp)
            writeFile(engine::passwordStampPath(), *c.stamp);
        EXPECT_EQ(engine::passwordNeedsServerReload(pw), c.reload);
    }
}

TEST(Password, MarkPasswordLoadedWritesTheDigest) {
    testsupport::TempProfile profile;
    // Starts from a stamp that asks for a reload, so the checks below show that marking overwrites
    // it and does not merely fill in a missing file.
    writeFile(engine::passwordStampPath(), "reload:" + engine::PasswordDigest("Abc23456"));
    engine::markPasswordLoaded("Abc23456");
    EXPECT_EQ(readFile(engine::passwordStampPath()), engine::PasswordDigest("Abc23456"));
    EXPECT_FALSE(engine::passwordNeedsServerReload("Abc23456"));
    // Neither marking nor asking creates a password file as a side effect.
    EXPECT_EQ(testsupport::ListDir(engine::RootDir()), std::set<std::string>{"password.stamp"});
}

// A password file that another program holds (a scanner that opened it just after it was
// written) is waited for; if it stays held, the error is reported and the file left as it is.
// Replacing it would change the password behind the agent's back.
TEST(Password, AHeldPasswordFileIsWaitedForAndNeverReplaced) {
    using namespace std::chrono_literals;
    testsupport::TempProfile profile;
    auto first = engine::LoadOrCreatePassword();
    ASSERT_TRUE(first.ok()) << first.error.message();
    const std::string bytes = readFile(engine::PasswordPath());
    {
        SCOPED_TRACE("held for a moment");
        testsupport::FileHolder holder(engine::PasswordPath());
        ASSERT_TRUE(holder.holding());
        // Well inside the engine's wait, which the second block shows to be about five seconds, so
        // the same call must succeed without the caller trying again.
        holder.releaseAfter(1500ms);
        auto again = engine::LoadOrCreatePassword();
        ASSERT_TRUE(again.ok()) << again.error.message();
        EXPECT_EQ(again.value, first.value);
    }
    {
        SCOPED_TRACE("held past the wait");
        testsupport::FileHolder holder(engine::PasswordPath());
        ASSERT_TRUE(holder.holding());
        ULONGLONG start = GetTickCount64();
        auto held = engine::LoadOrCreatePassword();
        EXPECT_FALSE(held.ok());
        EXPECT_TRUE(held.value.empty());
        // Shows that the call kept trying for nearly five seconds before it gave up. The bound is
        // a little lower because the tick count is coarse.
        EXPECT_GE(GetTickCount64() - start, 4900u);
    }
    // Compared after the holder's block has ended, since the file cannot be read while it is held.
    EXPECT_EQ(readFile(engine::PasswordPath()), bytes);
    auto after = engine::LoadOrCreatePassword();
    ASSERT_TRUE(after.ok()) << after.error.message();
    EXPECT_EQ(after.value, first.value);
}

// A marker that cannot be read is no reason to restart a running server.
TEST(Password, AHeldReloadMarkerAsksForNoReload) {
    using namespace std::chrono_literals;
    testsupport::TempProfile profile;
    writeFile(engine::passwordStampPath(), "reload:" + engine::PasswordDigest("Abc23456"));
    testsupport::FileHolder holder(engine::passwordStampPath());
    ASSERT_TRUE(holder.holding());
    // Differs from a missing stamp, which does ask for a reload: here the file exists but its
    // content is unknown.
    EXPECT_FALSE(engine::passwordNeedsServerReload("Abc23456"));
    holder.release();
    // The same stamp asks for a reload once it can be read, so the refused read has not used it
    // up.
    EXPECT_TRUE(engine::passwordNeedsServerReload("Abc23456"));
}

// A new password kept aside for the elevated run: the next start takes it when the run left its
// mark (the service holds it), and drops it when the mark is another, missing or unreadable as a
// pending file; support.pwd is left as it was then.
TEST(Password, APendingPasswordIsTakenOnlyWithItsMark) {
    struct Case {
        const char* what;
        bool markIsTheChanges;
        bool markThere;
        bool pendingReadable;
        bool taken;
    } cases[] = {
        {"the run left its mark", true, true, true, true},
        {"another change's mark", false, true, true, false},
        {"no mark: the run never got so far", false, false, true, false},
        {"a pending file that does not unprotect", true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempProfile profile;
        // A password must exist before the change, so that a dropped change can be seen as the old
        // value coming back.
        auto old = engine::LoadOrCreatePassword();
        ASSERT_TRUE(old.ok()) << old.error.message();
        auto pending = engine::KeepPendingPassword("NewPw3456789");
        ASSERT_TRUE(pending.ok()) << pending.error.message();
        EXPECT_TRUE(engine::isPasswordMark(pending.value.mark));
        // Overwritten after the mark was made, so the mark is right and only the pending file is
        // bad.
        if (!c.pendingReadable)
            writeFile(engine::pendingPasswordPath(), "not a protected blob");
        const std::string markPath = platform::JoinPath({engine::RootDir(), "password.mark"});
        // The foreign mark has the full length, so its length alone does not give it away.
        if (c.markThere)
            writeFile(markPath, c.markIsTheChanges ? pending.value.mark : std::string(engine::kPasswordMarkLength, 'e'));
        // Has to run before the password is loaded, because it decides whether the pending one
        // takes the place of the stored one.
        engine::settlePendingPassword(markPath);
        auto now = engine::LoadOrCreatePassword();
        ASSERT_TRUE(now.ok()) << now.error.message();
        EXPECT_EQ(now.value, c.taken ? "NewPw3456789" : old.value);
        // Gone in all four cases: a dropped change must not be picked up by a later start.
        EXPECT_FALSE(platform::PathExists(engine::pendingPasswordPath()));
    }
    // Two changes' marks are never the same.
    testsupport::TempProfile profile;
    ASSERT_TRUE(engine::LoadOrCreatePassword().ok());
    // The same password twice, so the marks can differ only if they do not depend on the password
    // alone. Otherwise the mark of an earlier run could confirm a later change.
    auto a = engine::KeepPendingPassword("NewPw3456789"), b = engine::KeepPendingPassword("NewPw3456789");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a.value.mark, b.value.mark);
    engine::DropPendingPassword();
    EXPECT_FALSE(platform::PathExists(engine::pendingPasswordPath()));
}

}  // namespace
