/*
 * Exercises the file helpers of `platform` against real files in a fresh temporary folder per
 * test. The atomic write tests check two things after each call: what the target now holds, and
 * which names stand in its folder, so a forgotten temporary file shows up as an extra name. Other
 * tests hold a file open, from a raw handle or a FileHolder, and release it from a second thread
 * while the call under test is still waiting. Timing bounds then tell a call that waited from one
 * that gave up at once.
 */
#include "platform/files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "base/utf.h"
#include "engine/paths.h"
#include "support/file_holder.h"
#include "support/profile.h"

namespace {


TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
    testsupport::TempDir dir;
    const std::string path = dir.path() + "\\f.toml";
    // The explicit length of 6 keeps the bytes after the embedded NUL; built from the bare
    // literal, the string would end after "a".
    std::string binary("a\0b\r\n\xFF", 6);
    // The longest content comes first, so the later writes replace a longer file: if "short" were
    // written over the old bytes without truncation, the tail of the earlier content would show up
    // in the comparison.
    const std::string contents[] = {std::string(100000, 'x'), binary, "", "short"};
    for (const auto& content : contents) {
        ASSERT_FALSE(platform::WriteFileAtomic(path, content).failed());
        auto back = platform::ReadWholeFile(path);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back.value, content);
        EXPECT_EQ(testsupport::ListDir(dir.path()), std::set<std::string>{"f.toml"});
    }
}

TEST(Files, FailedAtomicWriteKeepsTheOldStateAndCleansUp) {
    testsupport::TempDir dir;
    {
        SCOPED_TRACE("a folder stands at the target");
        const std::string target = dir.path() + "\\sub";
        // The inner folder makes the target non-empty, so the listing below also proves that the
        // failed write did not touch what the folder holds.
        ASSERT_FALSE(platform::MkdirAll(target + "\\inner").failed());
        EXPECT_TRUE(platform::WriteFileAtomic(target, "data").failed());
        EXPECT_TRUE(platform::StatPath(target)->isDir);
        EXPECT_EQ(testsupport::ListDir(dir.path()), std::set<std::string>{"sub"});
        EXPECT_EQ(testsupport::ListDir(target), std::set<std::string>{"inner"});
    }
    {
        SCOPED_TRACE("the folder is missing");
        EXPECT_TRUE(platform::WriteFileAtomic(dir.path() + "\\missing\\f.txt", "data").failed());
        // The write must not create the missing parent folder as a side effect.
        EXPECT_FALSE(platform::PathExists(dir.path() + "\\missing"));
    }
}

TEST(Files, MkdirAllOverAFileFails) {
    testsupport::TempDir dir;
    ASSERT_FALSE(platform::WriteWholeFile(dir.path() + "\\f", "x").failed());
    EXPECT_TRUE(platform::MkdirAll(dir.path() + "\\f").failed());
    // Here the file stands in the middle of the path, as a parent, and not at its end as in the
    // line above.
    EXPECT_TRUE(platform::MkdirAll(dir.path() + "\\f\\g").failed());
    EXPECT_FALSE(platform::MkdirAll(dir.path() + "\\a\\b\\c").failed());
    EXPECT_FALSE(platform::MkdirAll(dir.path() + "\\a\\b\\c").failed()) << "an existing folder is success";
    EXPECT_TRUE(platform::StatPath(dir.path() + "\\a\\b\\c")->isDir);
}

}  // namespace

namespace {

TEST(Files, AtomicWriteWaitsOutABriefReader) {
    testsupport::TempDir dir;
    const std::string path = dir.path() + "\\f.toml";
    ASSERT_FALSE(platform::WriteWholeFile(path, "old").failed());
    // Opened as ReadWholeFile and most readers open it; a rename over an open file is refused
    // until the reader closes it.
    HANDLE reader = CreateFileW(base::Widen(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // The write below starts while the handle is still open, so it can succeed only by trying
    // again until this thread closes the handle after about 100 ms. The handle is captured by
    // value, and this thread alone closes it.
    std::thread closer([reader] {
        Sleep(100);
        CloseHandle(reader);
    });
    auto err = platform::WriteFileAtomic(path, "new");
    // Joined before any check on the result, since destroying a std::thread that is still joinable
    // would end the whole test program.
    closer.join();
    EXPECT_FALSE(err.failed()) << err.message();
    EXPECT_EQ(platform::ReadWholeFile(path).value, "new");
    EXPECT_EQ(testsupport::ListDir(dir.path()), std::set<std::string>{"f.toml"});
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// Only a file (or folder) that does not exist counts as missing; one that another program holds
// is waited for, and reported if it stays held, but never taken for a missing one.
TEST(Files, ReadFileIfExistsTellsAMissingFileFromAHeldOne) {
    testsupport::TempDir dir;
    const std::string path = dir.path() + "\\f.toml";
    {
        auto r = platform::ReadFileIfExists(path, 2s);
        ASSERT_TRUE(r.ok()) << r.error.message();
        EXPECT_FALSE(r.value) << "missing file";
        // Windows reports a missing parent folder with a different error code than a missing file,
        // so both need a check.
        r = platform::ReadFileIfExists(dir.path() + "\\no\\such\\f.toml", 2s);
        ASSERT_TRUE(r.ok()) << r.error.message();
        EXPECT_FALSE(r.value) << "missing folder";
        EXPECT_TRUE(platform::PathMissing(path));
        EXPECT_TRUE(platform::PathMissing(dir.path() + "\\no\\such\\f.toml"));
    }
    ASSERT_FALSE(platform::WriteWholeFile(path, "key_pair = 'kp'\n"));
    {
        SCOPED_TRACE("held for a moment: waited for");
        testsupport::FileHolder holder(path);
        ASSERT_TRUE(holder.holding());
        EXPECT_FALSE(platform::PathMissing(path));
        // The release comes after 300 ms and the read may wait 3 s, which leaves a wide margin on
        // a slow machine.
        holder.releaseAfter(300ms);
        auto r = platform::ReadFileIfExists(path, 3s);
        ASSERT_TRUE(r.ok()) << r.error.message();
        ASSERT_TRUE(r.value);
        EXPECT_EQ(*r.value, "key_pair = 'kp'\n");
    }
    {
        SCOPED_TRACE("held for good: an error after the wait");
        testsupport::FileHolder holder(path);
        ASSERT_TRUE(holder.holding());
        ULONGLONG start = GetTickCount64();
        auto r = platform::ReadFileIfExists(path, 400ms);
        EXPECT_FALSE(r.ok());
        // The lower bound is 390 and not 400 because GetTickCount64 advances in coarse steps of 10
        // ms or more, so a full wait can measure slightly short.
        EXPECT_GE(GetTickCount64() - start, 390u);
    }
    {
        SCOPED_TRACE("a folder in its place: an error at once");
        const std::string folder = dir.path() + "\\d.toml";
        ASSERT_FALSE(platform::MkdirAll(folder));
        ULONGLONG start = GetTickCount64();
        auto r = platform::ReadFileIfExists(folder, 5s);
        EXPECT_FALSE(r.ok());
        // The limit passed is 5 s, so an answer in under 2 s shows that the call did not wait it
        // out.
        EXPECT_LT(GetTickCount64() - start, 2000u);
        EXPECT_FALSE(platform::PathMissing(folder));
    }
}

// A crash between writing the temporary file and renaming it leaves the temporary behind; the
// next write of that file clears it, and nothing that is not one of its temporaries.
TEST(Files, AtomicWriteClearsTheTemporariesAnEarlierRunLeft) {
    testsupport::TempDir dir;
    const std::string path = dir.path() + "\\f.toml";
    // Only the first two names are leftovers of f.toml: its name in either letter case, then
    // ".tmp", digits, a dash and digits to the end. The others each miss one part: a further
    // suffix follows, the first number or both are absent, the base name is g.toml, or there is no
    // ".tmp" at all.
    for (const char* name : {"f.toml.tmp812-1", "F.TOML.tmp4-77", "f.toml.tmp812-1.bak", "f.toml.tmp-1", "f.toml.tmp",
                             "g.toml.tmp812-2", "f.toml.old"})
        ASSERT_FALSE(platform::WriteWholeFile(dir.path() + "\\" + name, "left"));
    ASSERT_FALSE(platform::WriteFileAtomic(path, "new"));
    EXPECT_EQ(testsupport::ListDir(dir.path()),
              (std::set<std::string>{"f.toml", "f.toml.tmp812-1.bak", "f.toml.tmp-1", "f.toml.tmp", "g.toml.tmp812-2",
                                     "f.toml.old"}));
}

// Clearing leftovers never takes the temporary of a write going on at the same moment.
TEST(Files, ConcurrentAtomicWritesOfOneFileAllSucceed) {
    testsupport::TempDir dir;
    const std::string path = dir.path() + "\\support.id";
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        // `t` is copied because the loop changes it while the threads run; the path and the
        // counter are shared by reference and outlive the threads, which are joined below.
        writers.emplace_back([&, t] {
            // Three threads with 100 writes each give 300 chances for one write's cleanup to meet
            // another's temporary file.
            for (int i = 0; i < 100; ++i)
                if (platform::WriteFileAtomic(path, std::to_string(t) + "23456789"))
                    ++failures;
        });
    }
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(testsupport::ListDir(dir.path()), std::set<std::string>{"support.id"});
}

}  // namespace
