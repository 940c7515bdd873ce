/*
 * Checks how the engine helpers turn a server's process ID into text and back, and how they judge
 * whether an ID names a live process. The file tests write through the helper or put raw bytes at
 * the same path, then read back through the parser. The process tests use the test's own process
 * and a short-lived child as known cases.
 */
#include "engine/win_util.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "base/handles.h"
#include "base/utf.h"
#include "platform/files.h"
#include "engine/paths.h"
#include "support/profile.h"

namespace {

TEST(WinUtil, ParsePIDTakesOneSignedNumberBetweenSpaces) {
    // Zero doubles as the failure result. Overflow is not clamped: INT64_MAX parses, one more
    // gives 0.
    struct Case {
        const char* text;
        int64_t want;
    } cases[] = {
        {"1234", 1234},
        {"  1234 \r\n", 1234},
        {"\t1234\n", 1234},
        {"+42", 42},
        {"abc", 0},
        {"12ab", 0},
        {"12 34", 0},
        {"", 0},
        {"  ", 0},
        {"-5", -5},
        {"+-5", 0},
        {"0x10", 0},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", 0},
        {"99999999999999999999999", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::ParsePID(c.text), c.want) << "[" << c.text << "]";
}

TEST(WinUtil, PidFileRoundTripAndMissingFile) {
    testsupport::TempProfile profile;
    // Nothing has been written yet, so this covers the missing file.
    EXPECT_EQ(engine::readServerPID(), 0);
    engine::writeServerPID(4321);
    auto content = platform::ReadWholeFile(engine::pidPath());
    ASSERT_TRUE(content.ok());
    EXPECT_EQ(content.value, "4321");
    EXPECT_EQ(engine::readServerPID(), 4321);
    // A false result means the write succeeded.
    ASSERT_FALSE(platform::WriteWholeFile(engine::pidPath(), " 1234 \r\n"));
    EXPECT_EQ(engine::readServerPID(), 1234);
    ASSERT_FALSE(platform::WriteWholeFile(engine::pidPath(), "server"));
    EXPECT_EQ(engine::readServerPID(), 0);
}

TEST(WinUtil, WritingThePidIsBestEffort) {
    testsupport::TempProfile profile;
    // A file where the root folder should be: nothing can be written, nothing must break.
    ASSERT_FALSE(platform::WriteWholeFile(engine::RootDir(), "x"));
    engine::writeServerPID(77);
    EXPECT_EQ(engine::readServerPID(), 0);
}

TEST(WinUtil, OnlyALiveProcessOfAValidIDCountsAsRunning) {
    DWORD self = GetCurrentProcessId();
    EXPECT_TRUE(engine::isPIDRunning(self));
    // With self = 100, the fourth value is 4294967396, which cut to 32 bits is 100 again; the
    // check must reject it before narrowing.
    for (int64_t pid : {int64_t(0), int64_t(-1), int64_t(-int64_t(self)), (int64_t(1) << 32) + self,
                        int64_t(0xFFFFFFFD)})
        EXPECT_FALSE(engine::isPIDRunning(pid)) << pid;

    // An exited child whose handle we still hold: its id stays valid but it is not running.
    std::wstring cmd = L"\"" + base::Widen(testsupport::BinPath("bigprint.exe")) + L"\" --exit 0";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // CreateProcessW may modify the command line, so it needs a writable buffer.
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                               &pi));
    base::UniqueHandle process(pi.hProcess);
    base::UniqueHandle thread(pi.hThread);
    // Without this wait the child could still be alive at the check below.
    ASSERT_EQ(WaitForSingleObject(process.get(), 20000), WAIT_OBJECT_0);
    EXPECT_FALSE(engine::isPIDRunning(pi.dwProcessId));
}

TEST(WinUtil, ProcessImageName) {
    EXPECT_EQ(base::AsciiLower(engine::processImageName(GetCurrentProcessId())), base::AsciiLower(platform::ExePath()));
    EXPECT_EQ(engine::processImageName(0xFFFFFFFD), "");
}

}  // namespace
