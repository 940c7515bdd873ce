/*
 * Checks whole-file writes, folder creation and path queries against real folders on disk. Each
 * test makes its own TempDir, so nothing carries over from one test to the next. An atomic write
 * is judged by its result, by the bytes read back and by the folder listing, because a leftover
 * temporary file would show only there. The last test adds a second thread that holds the target
 * open while the write runs.
 */
#include "engine/files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/utf.h"
#include "engine/paths.h"
#include "support/profile.h"

namespace {


TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
    testsupport::TempDir dir;
    const std::string path = dir.path() + "\\f.toml";
    // The explicit length 6 keeps the bytes after the embedded NUL; from the literal alone the
    // string would be just "a".
    std::string binary("a\0b\r\n\xFF", 6);
    // The longest content comes first, so the shorter ones after it would show a tail left over
    // from the old file.
    const std::string contents[] = {std::string(100000, 'x'), binary, "", "short"};
    for (const auto& content : contents) {
        ASSERT_FALSE(engine::WriteFileAtomic(path, content).failed());
        auto back = engine::ReadWholeFile(path);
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
        // The inner folder makes the target non-empty, so the last listing can show that its
        // content survived as well.
        ASSERT_FALSE(engine::MkdirAll(target + "\\inner").failed());
        EXPECT_TRUE(engine::WriteFileAtomic(target, "data").failed());
        EXPECT_TRUE(engine::StatPath(target)->isDir);
        EXPECT_EQ(testsupport::ListDir(dir.path()), std::set<std::string>{"sub"});
        EXPECT_EQ(testsupport::ListDir(target), std::set<std::string>{"inner"});
    }
    {
        SCOPED_TRACE("the folder is missing");
        EXPECT_TRUE(engine::WriteFileAtomic(dir.path() + "\\missing\\f.txt", "data").failed());
        EXPECT_FALSE(engine::PathExists(dir.path() + "\\missing"));
    }
}

TEST(Files, MkdirAllOverAFileFails) {
    testsupport::TempDir dir;
    ASSERT_FALSE(engine::WriteWholeFile(dir.path() + "\\f", "x").failed());
    EXPECT_TRUE(engine::MkdirAll(dir.path() + "\\f").failed());
    EXPECT_TRUE(engine::MkdirAll(dir.path() + "\\f\\g").failed());
    EXPECT_FALSE(engine::MkdirAll(dir.path() + "\\a\\b\\c").failed());
    EXPECT_FALSE(engine::MkdirAll(dir.path() + "\\a\\b\\c").failed()) << "an existing folder is success";
    EXPECT_TRUE(engine::StatPath(dir.path() + "\\a\\b\\c")->isDir);
}

}  // namespace

namespace {

TEST(Files, AtomicWriteWaitsOutABriefReader) {
    testsupport::TempDir dir;
    const std::string path = dir.path() + "\\f.toml";
    ASSERT_FALSE(engine::WriteWholeFile(path, "old").failed());
    // Opened as ReadWholeFile and most readers open it; a rename over an open file is refused
    // until the reader closes it.
    HANDLE reader = CreateFileW(base::Widen(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // The handle is copied into the thread, which alone closes it. The join comes before the
    // checks, as destroying a joinable std::thread would end the program.
    std::thread closer([reader] {
        Sleep(100);
        CloseHandle(reader);
    });
    auto err = engine::WriteFileAtomic(path, "new");
    closer.join();
    EXPECT_FALSE(err.failed()) << err.message();
    EXPECT_EQ(engine::ReadWholeFile(path).value, "new");
    EXPECT_EQ(testsupport::ListDir(dir.path()), std::set<std::string>{"f.toml"});
}

}  // namespace
