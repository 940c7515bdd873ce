// The pieces of the elevated full-access run, in this process: the command line, the password and
// its pipe, the folders' checks and descriptors, the protected copy in a folder of the test's, the
// service's configuration, and the desktop items.

#include "engine/full_access/elevated.h"

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "build_config.h"
#include "drive/files.h"
#include "drive/processes.h"
#include "engine/deploy.h"
#include "platform/digest.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "engine/full_access/full_access.h"
#include "engine/locked_config.h"
#include "engine/password.h"
#include "engine/paths.h"
#include "engine/resources.h"
#include "engine/full_access/secure_dirs.h"
#include "fixtures/zip/test_zip.h"
#include "support/full_access_env.h"
#include "support/launcher_process.h"
#include "support/password_pipe.h"
#include "support/profile.h"
#include "support/security.h"
#include "support/unix_host.h"
#include "testing/behaviour_helpers/scm_service.h"

namespace {

using namespace std::chrono_literals;
using testsupport::PasswordPipe;
using testsupport::TempDir;

std::string pipeName(const char* tag) {
    std::string name = "\\\\.\\pipe\\TavikDeskTest.";
    name += tag;
    name += '.';
    name += std::to_string(GetCurrentProcessId());
    return name;
}

std::vector<BYTE> sidBytes(const char* text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidA(text, &sid))
        return {};
    std::vector<BYTE> out(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
    LocalFree(sid);
    return out;
}

TEST(FullAccessArgs, OnlyTheSwitchAndOneKnownVerb) {
    using V = engine::FullAccessVerb;
    struct Case {
        std::vector<const wchar_t*> args;
        std::optional<V> want;
    } cases[] = {
        {{L"--full-access", L"install"}, V::Install},
        {{L"--full-access", L"update"}, V::Update},
        {{L"--full-access", L"remove"}, V::Remove},
        {{}, std::nullopt},
        {{L"--full-access"}, std::nullopt},
        {{L"install"}, std::nullopt},
        {{L"--full-access", L"install", L"now"}, std::nullopt},
        {{L"--full-access", L"Install"}, std::nullopt},
        {{L"--FULL-ACCESS", L"install"}, std::nullopt},
        {{L"--full-access", L"uninstall"}, std::nullopt},
        {{L"--full-access", L""}, std::nullopt},
        {{L"--full-access ", L"install"}, std::nullopt},
        {{L"install", L"--full-access"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::ParseFullAccessArgs(static_cast<int>(c.args.size()), c.args.data()), c.want)
            << (c.args.empty() ? "(none)" : base::Narrow(c.args[0]));
    EXPECT_EQ(engine::FullAccessPipeName(4242), "\\\\.\\pipe\\TavikDesk.FullAccess.4242");
}

TEST(FullAccessExitCode, AFailureIsNeverDoneDeclinedOrStillRunning) {
    EXPECT_EQ(engine::fullAccessExitCode(base::NoError()), 0u);
    struct Case {
        base::Error err;
        DWORD want;
    } cases[] = {
        {base::Error::WithCode(ERROR_ACCESS_DENIED, "x"), ERROR_ACCESS_DENIED},
        {base::Error::WithCode(ERROR_SERVICE_REQUEST_TIMEOUT, "x"), ERROR_SERVICE_REQUEST_TIMEOUT},
        {base::Error::Msg("no code"), ERROR_GEN_FAILURE},
        {base::Error::WithCode(ERROR_CANCELLED, "x"), ERROR_OPERATION_ABORTED},
        {base::Error::WithCode(STILL_ACTIVE, "x"), ERROR_GEN_FAILURE},
        {base::Error::WithCode(ERROR_INVALID_OWNER, "x").wrap("context: "), ERROR_INVALID_OWNER},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::fullAccessExitCode(c.err), c.want) << c.err.message();
}

// The elevated run takes exactly what the one password rule allows (password.h), so a password
// the window shows always reaches the service: quotes and backslashes too, which the
// configuration writer escapes.
TEST(FullAccessPassword, ValidExactlyWhatThePasswordRuleAllows) {
    struct Case {
        std::string bytes;
        const char* want;  // nullptr: refused
    } cases[] = {
        {"Pw2345678", "Pw2345678"},
        {"abcdef", "abcdef"},
        {"  abcdef\r\n", "abcdef"},  // trimmed as a password file is
        {"p@ss w0rd \"x\" \\y", "p@ss w0rd \"x\" \\y"},
        {"رمز عبور", "رمز عبور"},
        {"abc'def", "abc'def"},
        {"it's \"q\" \\ رمز", "it's \"q\" \\ رمز"},
        {std::string(256, 'a'), nullptr},  // placeholder, replaced below: the longest allowed
        {std::string(257, 'a'), nullptr},
        {"abcde", nullptr},
        {"  abc  \n", nullptr},
        {"", nullptr},
        {"abc\ndef", nullptr},
        {"abc\rdef", nullptr},
        {"abc\tdef", nullptr},
        {std::string("abc\0def", 7), nullptr},
        {"abc\x7f" "def", nullptr},
        {"abc\xc2\x85" "def", nullptr},      // NEL
        {"abc\xe2\x80\xa8" "def", nullptr},  // LINE SEPARATOR
        {"abc\xe2\x80\xa9" "def", nullptr},  // PARAGRAPH SEPARATOR
        {"abc\xff\xfe" "def", nullptr},      // not UTF-8
    };
    cases[7].want = cases[7].bytes.c_str();
    for (const auto& c : cases) {
        auto r = engine::validFullAccessPassword(c.bytes);
        if (c.want) {
            EXPECT_TRUE(r.ok()) << c.bytes << ": " << r.error.message();
            EXPECT_EQ(r.value, c.want);
            EXPECT_TRUE(engine::IsUsablePassword(r.value)) << c.bytes;
        } else {
            EXPECT_FALSE(r.ok()) << c.bytes;
            EXPECT_EQ(r.error.code(), static_cast<unsigned long>(ERROR_INVALID_PASSWORD)) << c.bytes;
            EXPECT_FALSE(engine::IsUsablePassword(base::TrimSpace(c.bytes))) << c.bytes;
        }
    }
}

// The pipe, served in this process: the server's process id is ours.
TEST(FullAccessPipe, ThePasswordComesWholeFromTheExpectedServerOnly) {
    const DWORD self = GetCurrentProcessId();
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        PasswordPipe::End end;
        DWORD expectServer;
        DWORD code;  // 0: the password is "Pw2345678"
        std::string mark = "";  // the change mark that comes with it
    } cases[] = {
        {"whole", {"Pw2345678"}, PasswordPipe::End::Close, self, 0},
        {"in pieces", {"Pw23", "", "45678"}, PasswordPipe::End::Close, self, 0},
        {"another server", {"Pw2345678"}, PasswordPipe::End::Close, self + 4, ERROR_ACCESS_DENIED},
        {"too long", {std::string(257, 'a')}, PasswordPipe::End::Close, self, ERROR_INVALID_PASSWORD},
        {"invalid", {"Pw2\n345678"}, PasswordPipe::End::Close, self, ERROR_INVALID_PASSWORD},
        {"never ended", {"Pw2345678"}, PasswordPipe::End::HoldOpen, self, ERROR_TIMEOUT},
        {"with its change mark", {"Pw2345678\n0123456789abcdef", "0123456789abcdef"}, PasswordPipe::End::Close, self, 0,
         "0123456789abcdef0123456789abcdef"},
        {"with what is no mark", {"Pw2345678\n0123456789ABCDEF0123456789ABCDEF"}, PasswordPipe::End::Close, self,
         ERROR_INVALID_PASSWORD},
        {"a mark too long", {"Pw2345678\n" + std::string(33, 'a')}, PasswordPipe::End::Close, self,
         ERROR_INVALID_PASSWORD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = pipeName("p");
        PasswordPipe pipe(name, c.pieces, c.end, 100);
        ASSERT_TRUE(pipe.created());
        const auto start = std::chrono::steady_clock::now();
        auto r = engine::readPasswordFromPipe(name, c.expectServer, 2000, 1500);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        if (c.code == 0) {
            ASSERT_TRUE(r.ok()) << r.error.message();
            EXPECT_EQ(r.value.password, "Pw2345678");
            EXPECT_EQ(r.value.passwordMark, c.mark);
            // The server may tell who connected, but cannot act as the elevated run.
            // (Wine 8 ignores the level a client asks for and hands out SecurityImpersonation.)
            if (!testsupport::UnderWine()) {
                EXPECT_LE(pipe.clientImpersonationLevel(), static_cast<int>(SecurityIdentification));
            }
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error.code(), static_cast<unsigned long>(c.code)) << r.error.message();
        }
    }
    // A password of exactly the limit comes.
    {
        const std::string name = pipeName("limit");
        PasswordPipe pipe(name, {std::string(engine::kFullAccessPasswordMax, 'b')});
        auto r = engine::readPasswordFromPipe(name, self, 2000, 2000);
        ASSERT_TRUE(r.ok()) << r.error.message();
        EXPECT_EQ(r.value.password.size(), engine::kFullAccessPasswordMax);
    }
    // No pipe at all fails at once; a pipe whose one instance is taken fails at the connect limit.
    {
        const auto start = std::chrono::steady_clock::now();
        auto r = engine::readPasswordFromPipe(pipeName("none"), self, 2000, 2000);
        EXPECT_EQ(r.error.code(), static_cast<unsigned long>(ERROR_PIPE_NOT_CONNECTED)) << r.error.message();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
    {
        const std::string name = pipeName("busy");
        PasswordPipe pipe(name, {"Pw2345678"}, PasswordPipe::End::HoldOpen);
        base::UniqueFile first(CreateFileW(base::Widen(name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(first);
        ASSERT_TRUE(pipe.waitConnected(2000));
        const auto start = std::chrono::steady_clock::now();
        auto r = engine::readPasswordFromPipe(name, self, 1000, 2000);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.error.code(), static_cast<unsigned long>(ERROR_PIPE_BUSY)) << r.error.message();
        EXPECT_GE(took, 900ms);
        EXPECT_LT(took, 3s);
    }
}

// A server that disconnects instead of closing may drop what was not read: nothing short of the
// end the launcher gives is taken for the password.
TEST(FullAccessPipe, ADisconnectedPipeGivesNoPassword) {
    const std::string name = pipeName("disc");
    PasswordPipe pipe(name, {"Pw2345678"}, PasswordPipe::End::Disconnect);
    auto r = engine::readPasswordFromPipe(name, GetCurrentProcessId(), 2000, 2000);
    EXPECT_FALSE(r.ok()) << "taken for the password: " << r.value.password;
    EXPECT_NE(engine::fullAccessExitCode(r.error), 0u);
}

// The descriptors the run builds, judged for each trustee alone on the object itself and on what is
// made below it by inheritance: a wrong, missing or extra entry, or one that does not reach the
// files and folders below, changes a row.
TEST(FullAccessSecurity, EachTrusteeGetsExactlyItsRightsOnTheFolderAndEverythingBelow) {
    constexpr ACCESS_MASK kAll = FILE_ALL_ACCESS, kReadRun = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
    const std::string user = testsupport::TokenUserSid();
    ASSERT_FALSE(user.empty());
    struct Trustee {
        const char* name;
        std::string sid;
    } trustees[] = {{"SYSTEM", "S-1-5-18"},          {"Administrators", "S-1-5-32-544"},
                    {"Users", "S-1-5-32-545"},       {"Authenticated Users", "S-1-5-11"},
                    {"Everyone", "S-1-1-0"},         {"Interactive", "S-1-5-4"},
                    {"the installing user", user},   {"LocalService", "S-1-5-19"}};
    struct Case {
        const char* what;
        std::wstring sddl;
        bool inherits;  // a folder's: judged on what is made below it too
        std::vector<ACCESS_MASK> want;  // in the order of `trustees`
    } cases[] = {
        {"the protected copy", engine::dirSecuritySddl(engine::DirSecurity::ProgramFolder), true,
         {kAll, kAll, kReadRun, 0, 0, 0, 0, 0}},
        {"the service's configuration", engine::dirSecuritySddl(engine::DirSecurity::ServiceConfig), true,
         {kAll, kAll, 0, 0, 0, 0, 0, 0}},
        {"the password pipe", engine::passwordPipeSddl(), false, {kAll, kAll, 0, 0, 0, 0, 0, 0}},
        {"the run's lock", engine::runLockSddl(), false, {0x1f0001, 0x1f0001, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + base::Narrow(c.sddl));
        auto sd = engine::securityDescriptorFromSddl(c.sddl);
        ASSERT_TRUE(sd.ok()) << sd.error.message();
        const testsupport::SecurityInfo self = testsupport::ParseSecurity(sd.value.get());
        ASSERT_TRUE(self.read);
        EXPECT_TRUE(self.daclPresent && !self.daclNull);
        EXPECT_TRUE(self.daclProtected) << "nothing may come down from above";
        std::vector<std::pair<const char*, testsupport::SecurityInfo>> levels = {{"itself", self}};
        if (c.inherits) {
            EXPECT_EQ(self.owner, "S-1-5-32-544");
            using testsupport::Child;
            auto folder = testsupport::InheritedBy(self, Child::Folder);
            levels.push_back({"a file in it", testsupport::InheritedBy(self, Child::File)});
            levels.push_back({"a folder in it", folder});
            levels.push_back({"a file two folders down", testsupport::InheritedBy(folder, Child::File)});
            levels.push_back({"a folder two folders down", testsupport::InheritedBy(folder, Child::Folder)});
        }
        for (const auto& [level, info] : levels)
            for (size_t i = 0; i < std::size(trustees); ++i)
                EXPECT_EQ(testsupport::AllowedTo(info, {trustees[i].sid}), c.want[i])
                    << level << ", " << trustees[i].name;
    }
    // The judge itself: an entry that does not reach the files, or a null DACL, shows.
    auto noFiles = engine::securityDescriptorFromSddl(L"O:BAD:P(A;CI;FA;;;SY)(A;OICI;FA;;;BU)");
    ASSERT_TRUE(noFiles.ok());
    auto parsed = testsupport::ParseSecurity(noFiles.value.get());
    EXPECT_EQ(testsupport::AllowedTo(testsupport::InheritedBy(parsed, testsupport::Child::File), {"S-1-5-18"}), 0u);
    EXPECT_EQ(testsupport::AllowedTo(testsupport::InheritedBy(parsed, testsupport::Child::File), {"S-1-5-32-545"}),
              static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
    SECURITY_DESCRIPTOR nullDacl;
    ASSERT_TRUE(InitializeSecurityDescriptor(&nullDacl, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&nullDacl, TRUE, nullptr, FALSE));
    auto everyone = testsupport::ParseSecurity(&nullDacl);
    EXPECT_TRUE(everyone.daclNull);
    EXPECT_EQ(testsupport::AllowedTo(everyone, {"S-1-1-0"}), ~ACCESS_MASK(0));
}

TEST(FullAccessSecurity, TrustedOwnersAreAdministratorsSystemAndTrustedInstaller) {
    auto user = sidBytes(testsupport::TokenUserSid().c_str());
    ASSERT_FALSE(user.empty());
    struct Case {
        std::string sid;
        bool onWindows, underWine;
    } cases[] = {
        {"S-1-5-32-544", true, true},
        {"S-1-5-18", true, true},
        {"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", true, true},
        {testsupport::TokenUserSid(), false, true},
        {"S-1-5-32-545", false, false},
        {"S-1-1-0", false, false},
        {"S-1-5-7", false, false},
        {"S-1-5-19", false, false},
        {"S-1-5-80-1-2-3-4-5", false, false},
    };
    for (const auto& c : cases) {
        auto sid = sidBytes(c.sid.c_str());
        ASSERT_FALSE(sid.empty()) << c.sid;
        EXPECT_EQ(engine::isTrustedOwner(sid.data(), nullptr), c.onWindows) << c.sid;
        EXPECT_EQ(engine::isTrustedOwner(sid.data(), user.data()), c.underWine) << c.sid;
    }
    EXPECT_FALSE(engine::isTrustedOwner(nullptr, user.data()));
}

class WineFolders : public testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::UnderWine())
            GTEST_SKIP() << "links and foreign owners are made through Wine's Unix side";
    }
    TempDir dir_, outside_;
};

TEST_F(WineFolders, AFolderIsTrustedOnlyAsItselfAndOwnedByUs) {
    const std::string plain = dir_.path() + "\\plain";
    const std::string linked = dir_.path() + "\\linked";
    const std::string foreign = dir_.path() + "\\foreign";
    const std::string file = dir_.path() + "\\file";
    ASSERT_FALSE(platform::MkdirAll(plain));
    ASSERT_FALSE(platform::MkdirAll(foreign));
    ASSERT_TRUE(drive::WriteFileBytes(file, "x"));
    testsupport::UnixSymlink link(outside_.path(), linked);
    ASSERT_TRUE(link.made());
    testsupport::ForeignOwner owner(foreign);
    ASSERT_TRUE(owner.made());
    struct Case {
        std::string path;
        DWORD code;
    } cases[] = {
        {plain, 0},
        {linked, ERROR_REPARSE_POINT_ENCOUNTERED},
        {foreign, ERROR_INVALID_OWNER},
        {file, ERROR_DIRECTORY},
        {dir_.path() + "\\missing", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        auto held = engine::OpenTrustedDir(c.path);
        EXPECT_EQ(held.error.code(), static_cast<unsigned long>(c.code)) << c.path << ": " << held.error.message();
        EXPECT_EQ(engine::CheckTrustedChain(c.path).code(), static_cast<unsigned long>(c.code)) << c.path;
        if (c.code == 0 || c.code == ERROR_FILE_NOT_FOUND)
            continue;
        // EnsureTrustedDir neither follows nor adopts it.
        auto ensured = engine::EnsureTrustedDir(c.path, engine::DirSecurity::ProgramFolder);
        EXPECT_FALSE(ensured.ok()) << c.path;
    }
    // A folder below a foreign one, or below a link, is not trusted either.
    ASSERT_FALSE(platform::MkdirAll(foreign + "\\app"));
    EXPECT_EQ(engine::CheckTrustedChain(foreign + "\\app").code(), static_cast<unsigned long>(ERROR_INVALID_OWNER));
    ASSERT_FALSE(platform::MkdirAll(outside_.path() + "\\app"));
    EXPECT_EQ(engine::CheckTrustedChain(linked + "\\app").code(),
              static_cast<unsigned long>(ERROR_REPARSE_POINT_ENCOUNTERED));
    EXPECT_EQ(engine::CheckNoReparseOnTheWay(linked + "\\app\\x").code(),
              static_cast<unsigned long>(ERROR_REPARSE_POINT_ENCOUNTERED));
    EXPECT_FALSE(engine::CheckNoReparseOnTheWay(plain + "\\not\\yet"));
    EXPECT_TRUE(testsupport::TreeOf(outside_.path()) == std::vector<std::string>{"app\\"});
}

TEST_F(WineFolders, AHeldFolderCanBeNeitherMovedNorRemovedButByItsHandle) {
    const std::string a = dir_.path() + "\\a";
    ASSERT_FALSE(platform::MkdirAll(a));
    auto held = engine::OpenTrustedDir(a);
    ASSERT_TRUE(held.ok()) << held.error.message();
    EXPECT_FALSE(MoveFileW(base::Widen(a).c_str(), base::Widen(dir_.path() + "\\moved").c_str()));
    EXPECT_FALSE(RemoveDirectoryW(base::Widen(a).c_str()));
    EXPECT_TRUE(drive::IsDirectory(a));
    ASSERT_FALSE(held.value.renameTo(dir_.path() + "\\b"));
    EXPECT_FALSE(drive::Exists(a));
    EXPECT_TRUE(drive::IsDirectory(dir_.path() + "\\b"));
    EXPECT_EQ(held.value.path(), dir_.path() + "\\b");
    ASSERT_FALSE(held.value.deleteOnClose());
    held.value.close();
    EXPECT_FALSE(drive::Exists(dir_.path() + "\\b"));
}

// A folder swapped for a link between the listing and its delete is not followed: each entry is
// opened through the listed folder's handle and must be the file the listing named.
TEST_F(WineFolders, AnEntrySwappedForALinkAfterTheListingIsNotFollowed) {
    const std::string tree = dir_.path() + "\\tree";
    ASSERT_FALSE(platform::MkdirAll(tree + "\\sub"));
    ASSERT_TRUE(drive::WriteFileBytes(tree + "\\sub\\f.txt", "x"));
    ASSERT_TRUE(drive::WriteFileBytes(tree + "\\file.txt", "x"));
    ASSERT_TRUE(drive::WriteFileBytes(outside_.path() + "\\keep.txt", "keep"));
    ASSERT_TRUE(drive::WriteFileBytes(outside_.path() + "\\file.txt", "keep"));
    std::vector<std::unique_ptr<testsupport::UnixSymlink>> links;
    engine::setBetweenListAndOpenForTest([&](const std::string& child) {
        if (child != tree + "\\sub" && child != tree + "\\file.txt")
            return;
        testsupport::RemoveTree(child);
        (void)DeleteFileW(base::Widen(child).c_str());
        const std::string target = child == tree + "\\sub" ? outside_.path() : outside_.path() + "\\file.txt";
        links.push_back(std::make_unique<testsupport::UnixSymlink>(target, child));
    });
    base::Error err = engine::RemoveTreeNoFollow(tree);
    engine::setBetweenListAndOpenForTest({});
    ASSERT_EQ(links.size(), 2u);
    // A Unix link to a folder shows as a reparse point at its path; one to a file shows as the file.
    ASSERT_TRUE(GetFileAttributesW(base::Widen(tree + "\\sub").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    ASSERT_EQ(drive::ReadFileBytes(tree + "\\file.txt"), "keep") << "the file was not swapped for the link";
    EXPECT_EQ(err.code(), static_cast<unsigned long>(ERROR_REPARSE_POINT_ENCOUNTERED)) << err.message();
    EXPECT_EQ(drive::ReadFileBytes(outside_.path() + "\\keep.txt"), "keep");
    EXPECT_EQ(drive::ReadFileBytes(outside_.path() + "\\file.txt"), "keep");
}

TEST_F(WineFolders, RemovingATreeNeverFollowsALink) {
    const std::string tree = dir_.path() + "\\tree";
    ASSERT_FALSE(platform::MkdirAll(tree + "\\sub\\deeper"));
    ASSERT_TRUE(drive::WriteFileBytes(tree + "\\sub\\deeper\\f.txt", "x"));
    ASSERT_TRUE(drive::WriteFileBytes(tree + "\\top.txt", "x"));
    ASSERT_TRUE(drive::WriteFileBytes(outside_.path() + "\\keep.txt", "keep"));
    {
        testsupport::UnixSymlink link(outside_.path(), tree + "\\sub\\link");
        ASSERT_TRUE(link.made());
        base::Error err = engine::RemoveTreeNoFollow(tree);
        EXPECT_EQ(err.code(), static_cast<unsigned long>(ERROR_REPARSE_POINT_ENCOUNTERED)) << err.message();
        EXPECT_EQ(drive::ReadFileBytes(outside_.path() + "\\keep.txt"), "keep");
        EXPECT_TRUE(GetFileAttributesW(base::Widen(tree + "\\sub\\link").c_str()) != INVALID_FILE_ATTRIBUTES);
        EXPECT_FALSE(drive::Exists(tree + "\\top.txt"));
        EXPECT_FALSE(drive::Exists(tree + "\\sub\\deeper"));
        // A link given as the tree itself is not followed either.
        EXPECT_EQ(engine::RemoveTreeNoFollow(tree + "\\sub\\link").code(),
                  static_cast<unsigned long>(ERROR_REPARSE_POINT_ENCOUNTERED));
    }
    // Without the link it all goes; what is not there is already gone.
    ASSERT_TRUE(drive::WriteFileBytes(tree + "\\ro.txt", "x"));
    SetFileAttributesW(base::Widen(tree + "\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(engine::RemoveTreeNoFollow(tree));
    EXPECT_FALSE(drive::Exists(tree));
    EXPECT_FALSE(engine::RemoveTreeNoFollow(tree));
    EXPECT_EQ(drive::ReadFileBytes(outside_.path() + "\\keep.txt"), "keep");
}

TEST(DesktopItems, NamesOfTheTrayAndTheUninstallerInAnyCase) {
    struct Case {
        const char* name;
        bool matches;
    } cases[] = {
        {"TavikDesk Tray.lnk", true},   {"Uninstall TavikDesk.lnk", true}, {"tavikdesk-tray.url", true},
        {"TAVIKDESKUNINSTALL", true},   {"TavikDesk.lnk", false},          {"Tray.lnk", false},
        {"Uninstall.lnk", false},       {"Tavik Desk Tray.lnk", false},    {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::isDesktopItemName(c.name), c.matches) << c.name;
}

TEST(DesktopItems, OnlyMatchingPlainFilesOfTheShellsDesktopsGo) {
    testsupport::RedirectedDesktops desktops;
    ASSERT_EQ(engine::userDesktopFolder(), desktops.user());
    ASSERT_EQ(engine::publicDesktopFolder(), desktops.common());
    TempDir outside;
    ASSERT_TRUE(drive::WriteFileBytes(outside.path() + "\\target.lnk", "target"));
    const std::string user = desktops.user(), common = desktops.common();
    for (const auto& [path, data] : std::vector<std::pair<std::string, std::string>>{
             {user + "\\TavikDesk Tray.lnk", "x"},
             {common + "\\Uninstall TavikDesk.lnk", "x"},
             {user + "\\TAVIKDESK tray readonly.lnk", "x"},
             {user + "\\TavikDesk.lnk", "x"},
             {common + "\\Tray.lnk", "x"},
         })
        ASSERT_TRUE(drive::WriteFileBytes(path, data)) << path;
    SetFileAttributesW(base::Widen(user + "\\TAVIKDESK tray readonly.lnk").c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_FALSE(platform::MkdirAll(user + "\\TavikDesk Tray"));
    ASSERT_TRUE(drive::WriteFileBytes(user + "\\TavikDesk Tray\\inside.lnk", "x"));
    testsupport::UnixSymlink folderLink(outside.path(), common + "\\TavikDesk Uninstall folder");
    testsupport::UnixSymlink fileLink(outside.path() + "\\target.lnk", user + "\\TavikDesk Tray link.lnk");

    std::vector<std::string> deleted =
        engine::removeDesktopItems({engine::userDesktopFolder(), engine::publicDesktopFolder()});
    std::sort(deleted.begin(), deleted.end());
    std::vector<std::string> want = {user + "\\TAVIKDESK tray readonly.lnk", user + "\\TavikDesk Tray.lnk",
                                     common + "\\Uninstall TavikDesk.lnk"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(deleted, want);
    for (const auto& path : want)
        EXPECT_FALSE(drive::Exists(path)) << path;
    EXPECT_TRUE(drive::Exists(user + "\\TavikDesk.lnk"));
    EXPECT_TRUE(drive::Exists(common + "\\Tray.lnk"));
    EXPECT_TRUE(drive::Exists(user + "\\TavikDesk Tray\\inside.lnk"));
    // The links stay, and what they lead to. (Wine shows a Unix link to a file as a plain file; the
    // handle that would delete it is its target's, whose path lies elsewhere.)
    if (folderLink.made()) {
        EXPECT_NE(GetFileAttributesW(base::Widen(common + "\\TavikDesk Uninstall folder").c_str()),
                  INVALID_FILE_ATTRIBUTES);
    }
    if (fileLink.made()) {
        EXPECT_EQ(drive::ReadFileBytes(user + "\\TavikDesk Tray link.lnk"), "target");
    }
    EXPECT_EQ(drive::ReadFileBytes(outside.path() + "\\target.lnk"), "target");
}

std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Only the embedded archive, whole as the build digested it, and read once into the run's own
// memory; never a sidecar folder, however trusted it looks.
TEST(EngineSource, OnlyTheEmbeddedArchiveAsTheBuildDigestedIt) {
    auto archive = engine::EngineArchiveResource();
    ASSERT_GE(archive.size(), engine::kDeploySizeThreshold);
    ASSERT_EQ(engine::EngineArchiveDigestResource().size(), 64u);
    auto launcher = engine::launcherEngineSource();
    ASSERT_TRUE(launcher.ok()) << launcher.error.message();
    EXPECT_EQ(launcher.value.stamp, engine::embeddedAppStamp(archive.size()));
    EXPECT_EQ(engine::FullAccessCopyStamp(), launcher.value.stamp);
    // The same bytes, in memory of its own: not the image's.
    ASSERT_EQ(launcher.value.archive.size(), archive.size());
    EXPECT_NE(launcher.value.archive.data(), archive.data());
    EXPECT_TRUE(std::equal(archive.begin(), archive.end(), launcher.value.archive.begin()));
    ASSERT_TRUE(launcher.value.bytes);
    EXPECT_EQ(launcher.value.archive.data(), launcher.value.bytes->data());

    // The build's digest is the archive file's.
    auto file = drive::ReadFileBytes(testsupport::BinPath("..\\demo_app.zip"));
    ASSERT_TRUE(file);
    EXPECT_EQ(engine::EngineArchiveDigestResource(), platform::Sha256Hex(bytesOf(*file)));

    // One byte changed, or another digest: refused.
    std::string altered(reinterpret_cast<const char*>(archive.data()), archive.size());
    altered[altered.size() / 2] ^= 0x01;
    const std::string digest(engine::EngineArchiveDigestResource());
    std::string otherDigest = digest;
    otherDigest[0] = otherDigest[0] == '0' ? '1' : '0';
    for (const auto& [bytes, sha] : {std::pair{bytesOf(altered), digest}, std::pair{archive, otherDigest},
                                     std::pair{archive, std::string()}}) {
        auto r = engine::findEngineSource(bytes, sha);
        EXPECT_EQ(r.error.code(), static_cast<unsigned long>(engine::kFullAccessArchiveAltered)) << r.error.message();
    }

    // A build without an archive (or one too small to be one) installs nothing, with a complete
    // sidecar beside it or not.
    ASSERT_TRUE(engine::appLooksComplete(testsupport::DemoAppDir()));
    const std::string small = "tiny";
    for (std::span<const uint8_t> none : {std::span<const uint8_t>(), bytesOf(small)}) {
        auto r = engine::findEngineSource(none, platform::Sha256Hex(none));
        EXPECT_EQ(r.error.code(), static_cast<unsigned long>(engine::kFullAccessNoEmbeddedEngine)) << r.error.message();
    }
}

// The protected copy made in a root of the test's (Program Files is the integration tests').
class ProtectedCopy : public testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::UnderWine())
            GTEST_SKIP() << "a test's own folder is trusted only under Wine";
        root_ = dir_.path() + "\\TavikDesk";
        app_ = root_ + "\\app";
    }
    engine::EngineSource archiveSource() {
        auto s = engine::launcherEngineSource();
        EXPECT_TRUE(s.ok()) << s.error.message();
        return s.value;
    }
    bool sameAsArchive(const std::string& dir) {
        TempDir plain;
        if (engine::extractZipBytes(engine::EngineArchiveResource(), plain.path()))
            return false;
        auto tree = testsupport::TreeOf(plain.path());
        if (tree != testsupport::TreeOf(dir))
            return false;
        for (const auto& f : tree)
            if (f.back() != '\\' && drive::ReadFileBytes(plain.path() + "\\" + f) != drive::ReadFileBytes(dir + "\\" + f))
                return false;
        return true;
    }
    TempDir dir_;
    std::string root_, app_;
};

TEST_F(ProtectedCopy, MadeWholeThenReplacedWholeWithItsStamp) {
    engine::EngineSource source = archiveSource();
    ASSERT_FALSE(engine::EnsureProtectedCopy(source, root_));
    EXPECT_TRUE(sameAsArchive(app_));
    EXPECT_EQ(drive::ReadFileBytes(root_ + "\\app.stamp"), source.stamp);
    EXPECT_EQ(testsupport::ListDir(root_), (std::set<std::string>{"app", "app.stamp"}));
    EXPECT_TRUE(engine::protectedCopyCurrent(root_, source.stamp));
    EXPECT_FALSE(engine::protectedCopyCurrent(root_, source.stamp + "x"));
    // Newer only by a newer version; the same one with another archive is not.
    EXPECT_FALSE(engine::protectedCopyNewer(root_, source.stamp));
    EXPECT_FALSE(engine::protectedCopyNewer(root_, source.stamp + "x"));
    EXPECT_TRUE(engine::protectedCopyNewer(root_, "0.0.1:1"));
    EXPECT_FALSE(engine::protectedCopyNewer(root_, "999.0.0:1"));

    // Replaced, not merged: a file the archive does not hold goes; leftovers of a stopped run too.
    ASSERT_TRUE(drive::WriteFileBytes(app_ + "\\stale.dll", "x"));
    ASSERT_FALSE(platform::MkdirAll(root_ + "\\app.new\\data"));
    ASSERT_TRUE(drive::WriteFileBytes(root_ + "\\app.new\\data\\half.so", "x"));
    ASSERT_FALSE(platform::MkdirAll(root_ + "\\app.old"));
    ASSERT_TRUE(drive::WriteFileBytes(root_ + "\\app.old\\old.exe", "x"));
    ASSERT_TRUE(drive::WriteFileBytes(root_ + "\\app.stamp", "1.0.0:1"));
    EXPECT_FALSE(engine::protectedCopyCurrent(root_, source.stamp));
    ASSERT_FALSE(engine::EnsureProtectedCopy(source, root_));
    EXPECT_TRUE(sameAsArchive(app_));
    EXPECT_EQ(testsupport::ListDir(root_), (std::set<std::string>{"app", "app.stamp"}));
    EXPECT_EQ(drive::ReadFileBytes(root_ + "\\app.stamp"), source.stamp);

}

// A copy that cannot be made whole never replaces the one there, nor its stamp.
TEST_F(ProtectedCopy, AFailedReplacementLeavesTheOldCopyWhole) {
    engine::EngineSource good = archiveSource();
    ASSERT_FALSE(engine::EnsureProtectedCopy(good, root_));
    auto before = testsupport::TreeOf(app_);

    // The demo archive with one byte of a deflated entry's data changed: its CRC fails half way.
    std::string damaged(reinterpret_cast<const char*>(good.archive.data()), good.archive.size());
    damaged[damaged.size() / 2] ^= 0x55;
    std::string incomplete = testzip::Make({{"flutter_windows.dll", "x"}, {"data/app.so", "x"}});
    for (const std::string* bytes : {&damaged, &incomplete}) {
        engine::EngineSource bad{bytesOf(*bytes), "9.9.9:9", nullptr};
        base::Error err = engine::EnsureProtectedCopy(bad, root_);
        EXPECT_TRUE(err.failed());
        EXPECT_NE(engine::fullAccessExitCode(err), 0u) << err.message();
        EXPECT_TRUE(sameAsArchive(app_));
        EXPECT_EQ(testsupport::TreeOf(app_), before);
        EXPECT_EQ(drive::ReadFileBytes(root_ + "\\app.stamp"), good.stamp);
        EXPECT_EQ(testsupport::ListDir(root_), (std::set<std::string>{"app", "app.stamp"}));
    }
}

TEST_F(ProtectedCopy, LinksWhereItsFoldersGoAreRefusedAndNotWrittenThrough) {
    TempDir outside;
    for (const char* at : {"", "\\app", "\\app.new", "\\app.old"}) {
        SCOPED_TRACE(at);
        testsupport::RemoveTree(root_);
        if (*at) {
            ASSERT_FALSE(platform::MkdirAll(root_));
        }
        testsupport::UnixSymlink link(outside.path(), root_ + at);
        ASSERT_TRUE(link.made());
        base::Error err = engine::EnsureProtectedCopy(archiveSource(), root_);
        EXPECT_EQ(err.code(), static_cast<unsigned long>(ERROR_REPARSE_POINT_ENCOUNTERED)) << err.message();
        EXPECT_TRUE(testsupport::TreeOf(outside.path()).empty());
        if (*at) {
            EXPECT_FALSE(drive::Exists(root_ + "\\app.stamp"));
        }
    }
}

TEST_F(ProtectedCopy, ProcessesRunningFromTheCopyAreEndedOthersNot) {
    ASSERT_FALSE(platform::MkdirAll(app_));
    const std::string inCopy = app_ + "\\hanger.exe";
    const std::string beside = dir_.path() + "\\hanger.exe";
    const std::string similar = dir_.path() + "\\TavikDesk\\app2\\hanger.exe";
    ASSERT_FALSE(platform::MkdirAll(platform::DirName(similar)));
    for (const auto& to : {inCopy, beside, similar})
        ASSERT_TRUE(CopyFileW(base::Widen(testsupport::BinPath("hanger.exe")).c_str(), base::Widen(to).c_str(), FALSE));
    drive::Helper a(inCopy, {}), b(beside, {}), c(similar, {});
    ASSERT_TRUE(a.running() && b.running() && c.running());
    engine::endProcessesRunningFrom(app_, 5000);
    EXPECT_FALSE(a.running());
    EXPECT_TRUE(b.running());
    EXPECT_TRUE(c.running());
}

// The service's configuration in a folder of the test's: the locked files, the password in, and
// nothing of the user's (no reload marker, no file in the user's own config folder).
TEST(ServiceConfig, TheLockedFilesWithThePasswordInAFolderClosedToUsers) {
    if (!testsupport::UnderWine())
        GTEST_SKIP() << "a test's own folder is trusted only under Wine";
    testsupport::TempProfile profile;
    TempDir dir;
    const std::string config = dir.path() + "\\LocalService\\AppData\\Roaming\\TavikDesk\\config";
    ASSERT_FALSE(engine::EnsureServiceConfig(config, "Pw2345678"));
    EXPECT_EQ(testsupport::TreeOf(profile.dir()), (std::vector<std::string>{"Local\\", "Roaming\\"}));
    // The user's own files for the same password, in a profile of their own.
    TempDir user;
    testsupport::ScopedEnv appData("APPDATA", user.path().c_str());
    testsupport::ScopedEnv localAppData("LOCALAPPDATA", user.path().c_str());
    ASSERT_FALSE(engine::ApplyLockedConfig("Pw2345678", true));
    for (const char* file : {"TavikDesk2.toml", "TavikDesk.toml", "TavikDesk_local.toml"})
        EXPECT_EQ(drive::ReadFileBytes(config + "\\" + file),
                  drive::ReadFileBytes(user.path() + "\\TavikDesk\\config\\" + file))
            << file;
    EXPECT_EQ(testsupport::ListDir(config),
              (std::set<std::string>{"TavikDesk2.toml", "TavikDesk.toml", "TavikDesk_local.toml"}));

    // Again, with another password and an engine's own line: the password changes, the line stays.
    ASSERT_TRUE(drive::WriteFileBytes(config + "\\TavikDesk2.toml",
                                      *drive::ReadFileBytes(config + "\\TavikDesk2.toml") + "engine-own = 'x'\n"));
    ASSERT_FALSE(engine::EnsureServiceConfig(config, "Other7654"));
    EXPECT_NE(drive::ReadFileBytes(config + "\\TavikDesk.toml")->find("password = 'Other7654'"), std::string::npos);
    EXPECT_NE(drive::ReadFileBytes(config + "\\TavikDesk2.toml")->find("engine-own = 'x'"), std::string::npos);

    // A link on the way, or where its folders go, is refused.
    TempDir outside;
    for (const std::string& at : {platform::DirName(config), platform::DirName(platform::DirName(config))}) {
        testsupport::RemoveTree(at);
        testsupport::UnixSymlink link(outside.path(), at);
        ASSERT_TRUE(link.made());
        EXPECT_EQ(engine::EnsureServiceConfig(config, "Pw2345678").code(),
                  static_cast<unsigned long>(ERROR_REPARSE_POINT_ENCOUNTERED))
            << at;
        EXPECT_TRUE(testsupport::TreeOf(outside.path()).empty()) << at;
    }
}

// Every folder the run makes or secures on the protected paths goes through the one function, asked
// with the policy's own descriptor: the recorder sees each call as Windows got it.
TEST(SecuredFolders, EveryProtectedFolderIsMadeWithThePolicysDescriptor) {
    if (!testsupport::UnderWine())
        GTEST_SKIP() << "a test's own folder is trusted only under Wine";
    TempDir dir;
    const std::string root = dir.path() + "\\TavikDesk";
    const std::string config = dir.path() + "\\LocalService\\AppData\\Roaming\\TavikDesk\\config";
    std::vector<engine::SecuredFolderCall> calls;
    engine::setSecuredFolderRecorderForTest([&](const engine::SecuredFolderCall& c) { calls.push_back(c); });
    auto source = engine::launcherEngineSource();
    ASSERT_TRUE(source.ok());
    base::Error copy = engine::EnsureProtectedCopy(source.value, root);
    base::Error cfg = engine::EnsureServiceConfig(config, "Pw2345678");
    // Again over what is there: existing folders are secured anew, not trusted as they were.
    base::Error again = engine::EnsureProtectedCopy(source.value, root);
    engine::setSecuredFolderRecorderForTest({});
    ASSERT_FALSE(copy) << copy.message();
    ASSERT_FALSE(cfg) << cfg.message();
    ASSERT_FALSE(again) << again.message();

    auto sddlOf = [](const std::vector<BYTE>& bytes) {
        LPWSTR text = nullptr;
        if (bytes.empty() || !ConvertSecurityDescriptorToStringSecurityDescriptorW(
                                 const_cast<BYTE*>(bytes.data()), SDDL_REVISION_1,
                                 OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr))
            return std::string("<none>");
        std::string out = base::Narrow(text);
        LocalFree(text);
        return out;
    };
    auto policy = [&](engine::DirSecurity kind) {
        auto sd = engine::dirSecurityDescriptor(kind);
        const BYTE* b = static_cast<const BYTE*>(sd.value.get());
        return sddlOf(std::vector<BYTE>(b, b + GetSecurityDescriptorLength(sd.value.get())));
    };
    // Each folder on the protected paths (the staging folder is the copy before its rename), made
    // the first time and secured the second, with its kind's descriptor and nothing else.
    struct Want {
        std::string path;
        engine::DirSecurity kind;
        int made, secured;
    } wants[] = {
        {root, engine::DirSecurity::ProgramFolder, 1, 1},
        {root + "\\app.new", engine::DirSecurity::ProgramFolder, 2, 0},
        {platform::DirName(config), engine::DirSecurity::ServiceConfig, 1, 0},
        {config, engine::DirSecurity::ServiceConfig, 1, 0},
    };
    for (const auto& w : wants) {
        int made = 0, secured = 0;
        for (const auto& c : calls) {
            if (base::AsciiLower(c.path) != base::AsciiLower(w.path))
                continue;
            (c.created ? made : secured)++;
            EXPECT_EQ(c.kind, w.kind) << c.path;
            EXPECT_EQ(sddlOf(c.descriptor), policy(w.kind)) << c.path;
            testsupport::SecurityInfo info = testsupport::ParseSecurity(const_cast<BYTE*>(c.descriptor.data()));
            EXPECT_TRUE(info.daclPresent && !info.daclNull) << c.path;
        }
        EXPECT_EQ(made, w.made) << w.path;
        EXPECT_EQ(secured, w.secured) << w.path;
    }
    // No folder on the protected paths that no call asked for: every one in the roots is a wanted one.
    for (const auto& name : testsupport::ListDir(root))
        if (drive::IsDirectory(root + "\\" + name)) {
            EXPECT_EQ(name, "app") << "a folder made on the protected path without its descriptor";
        }
    EXPECT_EQ(calls.size(), 6u);
}

// Each step of an install or update failed in turn, through its seam: afterwards the service runs
// the copy it ran before (restarted) with the password it held, or none where there was none, and
// the next run succeeds.
class WholeAfterFailure : public testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::UnderWine())
            GTEST_SKIP() << "a test's own folder is trusted only under Wine";
        root_ = dir_.path() + "\\TavikDesk";
        config_ = dir_.path() + "\\LocalService\\AppData\\Roaming\\TavikDesk\\config";
        auto s = engine::launcherEngineSource();
        ASSERT_TRUE(s.ok());
        plan_.source = s.value;
        plan_.password = "Pw2345678";
        plan_.root = root_;
        plan_.configDir = config_;
    }
    void TearDown() override {
        if (testsupport::UnderWine())
            engine::endProcessesRunningFrom(root_ + "\\app", 10000);
    }
    engine::ServiceStatus status() {
        auto scm = engine::EngineService::Connect(false);
        EXPECT_TRUE(scm.ok());
        auto st = scm.value.status();
        EXPECT_TRUE(st.ok());
        return st.value;
    }
    std::string exe() { return root_ + "\\app\\TavikDesk.exe"; }
    behaviour::ServiceCleanup cleanup_{L"TavikDesk"};
    TempDir dir_;
    std::string root_, config_;
    engine::InstallPlan plan_;
};

TEST_F(WholeAfterFailure, EachStepFailedLeavesThePreviousCopyRunningOrNone) {
    using S = engine::InstallStep;
    const std::pair<S, const char*> steps[] = {{S::Copy, "copy"}, {S::Swap, "swap"}, {S::Configuration, "configuration"},
                                               {S::ServiceChange, "service change"}, {S::Start, "start"}};
    auto failing = [](S at) {
        return [at](S step) {
            return step == at ? base::Error::WithCode(ERROR_WRITE_FAULT, "failed here by the test") : base::NoError();
        };
    };
    // Nothing there before: none afterwards, and no copy in its place.
    for (const auto& [step, name] : steps) {
        SCOPED_TRACE(std::string("no service before; ") + name);
        engine::InstallPlan plan = plan_;
        plan.failAt = failing(step);
        EXPECT_EQ(engine::InstallFullAccess(plan).code(), static_cast<unsigned long>(ERROR_WRITE_FAULT));
        EXPECT_TRUE(testsupport::WaitFor([&] { return !status().exists; }, 10s)) << "a service was left";
        EXPECT_FALSE(drive::Exists(root_ + "\\app.old"));
        EXPECT_FALSE(drive::Exists(root_ + "\\app.new"));
        EXPECT_FALSE(drive::Exists(root_ + "\\app.stamp"));
    }
    // The previous copy running, marked so that it can be told from the new one.
    ASSERT_FALSE(engine::InstallFullAccess(plan_));
    ASSERT_EQ(status().state, static_cast<DWORD>(SERVICE_RUNNING));
    ASSERT_TRUE(drive::WriteFileBytes(root_ + "\\app\\previous.txt", "previous"));
    ASSERT_TRUE(drive::WriteFileBytes(root_ + "\\app.stamp", "1.0.0:1"));
    // Each failing run carries a new password and its change mark, as "a new password" sends them.
    const std::string passwordFile = config_ + "\\TavikDesk.toml";
    const std::string mark(engine::kPasswordMarkLength, 'c');
    auto holdsPassword = [&](const std::string& pw) {
        return drive::ReadFileBytes(passwordFile).value_or("").find(engine::tomlPasswordLine(pw) + "\n") != std::string::npos;
    };
    ASSERT_TRUE(holdsPassword(plan_.password));
    for (const auto& [step, name] : steps) {
        SCOPED_TRACE(std::string("the previous copy running; ") + name);
        engine::InstallPlan plan = plan_;
        plan.update = true;
        plan.password = "NewPw3456789";
        plan.passwordMark = mark;
        plan.failAt = failing(step);
        EXPECT_EQ(engine::InstallFullAccess(plan).code(), static_cast<unsigned long>(ERROR_WRITE_FAULT));
        engine::ServiceStatus st = status();
        EXPECT_EQ(st.state, static_cast<DWORD>(SERVICE_RUNNING));
        EXPECT_EQ(drive::ImagePath(st.processId), exe());
        EXPECT_EQ(drive::ReadFileBytes(root_ + "\\app\\previous.txt"), "previous") << "not the copy it ran";
        EXPECT_EQ(drive::ReadFileBytes(root_ + "\\app.stamp"), "1.0.0:1");
        // No mark left: the launcher keeps its old password, which the old copy still holds.
        EXPECT_EQ(testsupport::ListDir(root_), (std::set<std::string>{"app", "app.stamp"}));
        EXPECT_TRUE(holdsPassword(plan_.password)) << drive::ReadFileBytes(passwordFile).value_or("(none)");
    }
    // And the next run succeeds, with the new password and its mark.
    engine::InstallPlan plan = plan_;
    plan.update = true;
    plan.password = "NewPw3456789";
    plan.passwordMark = mark;
    ASSERT_FALSE(engine::InstallFullAccess(plan));
    EXPECT_EQ(status().state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_FALSE(drive::Exists(root_ + "\\app\\previous.txt"));
    EXPECT_EQ(drive::ReadFileBytes(root_ + "\\app.stamp"), plan_.source.stamp);
    EXPECT_EQ(testsupport::ListDir(root_), (std::set<std::string>{"app", "app.stamp", "password.mark"}));
    EXPECT_EQ(drive::ReadFileBytes(root_ + "\\password.mark"), mark);
    EXPECT_TRUE(holdsPassword("NewPw3456789"));
}

// A run cut between the two renames left app.old and no app: the next run puts it back first, and
// a next run that fails leaves the service its binary.
TEST_F(WholeAfterFailure, AnOldCopyLeftAsideIsPutBack) {
    ASSERT_FALSE(engine::InstallFullAccess(plan_));
    // Stopped as a run stops it (Wine's service manager does not see a killed service end).
    base::Error stopped = engine::EngineService::Connect(false).value.stop(engine::kServiceWaitMs);
    ASSERT_FALSE(stopped) << stopped.message();
    engine::endProcessesRunningFrom(root_ + "\\app", 10000);
    ASSERT_TRUE(MoveFileW(base::Widen(root_ + "\\app").c_str(), base::Widen(root_ + "\\app.old").c_str()));
    engine::InstallPlan plan = plan_;
    plan.update = true;
    plan.failAt = [](engine::InstallStep step) {
        return step == engine::InstallStep::Configuration ? base::Error::WithCode(ERROR_WRITE_FAULT, "test")
                                                          : base::NoError();
    };
    EXPECT_TRUE(engine::InstallFullAccess(plan).failed());
    EXPECT_TRUE(engine::appLooksComplete(root_ + "\\app"));
    EXPECT_FALSE(drive::Exists(root_ + "\\app.old"));
    plan.failAt = {};
    ASSERT_FALSE(engine::InstallFullAccess(plan));
    EXPECT_EQ(status().state, static_cast<DWORD>(SERVICE_RUNNING));
}

// An older launcher's service runs the user's own engine: disabled and stopped before anything can
// fail, never started again when the run fails, and repaired whole when it succeeds.
TEST_F(WholeAfterFailure, AnOlderLaunchersServiceIsNeverStartedAgain) {
    TempDir profile;
    const std::string userApp = profile.path() + "\\TavikDesk\\app";
    ASSERT_FALSE(drive::CopyTree(testsupport::DemoAppDir(), userApp));
    ASSERT_TRUE(behaviour::CreateDemandService(L"TavikDesk", L"\"" + base::Widen(userApp) + L"\\TavikDesk.exe\" --service"));
    ASSERT_TRUE(behaviour::StartServiceNamed(L"TavikDesk"));
    engine::InstallPlan plan = plan_;
    plan.failAt = [](engine::InstallStep step) {
        return step == engine::InstallStep::Start ? base::Error::WithCode(ERROR_WRITE_FAULT, "test") : base::NoError();
    };
    EXPECT_TRUE(engine::InstallFullAccess(plan).failed());
    {
        behaviour::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        behaviour::ScHandle svc(OpenServiceW(scm.h, L"TavikDesk", SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
        ASSERT_TRUE(svc.h);
        SERVICE_STATUS st{};
        ASSERT_TRUE(QueryServiceStatus(svc.h, &st));
        EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    }
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            for (const auto& p : drive::ListProcesses())
                if (base::AsciiLower(drive::ImagePath(p.pid)).rfind(base::AsciiLower(userApp + "\\"), 0) == 0)
                    return false;
            return true;
        },
        10s));
    // Not startable meanwhile, whatever its command line says.
    EXPECT_FALSE(behaviour::StartServiceNamed(L"TavikDesk", 2000));

    plan.failAt = {};
    ASSERT_FALSE(engine::InstallFullAccess(plan));
    engine::ServiceStatus st = status();
    EXPECT_EQ(st.state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(st.commandLine, engine::serviceCommandLine(root_ + "\\app"));
    behaviour::ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    behaviour::ScHandle svc(OpenServiceW(scm.h, L"TavikDesk", SERVICE_QUERY_CONFIG));
    DWORD needed = 0;
    QueryServiceConfigW(svc.h, nullptr, 0, &needed);
    std::vector<BYTE> buf(needed);
    auto* qc = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    ASSERT_TRUE(needed && QueryServiceConfigW(svc.h, qc, needed, &needed));
    EXPECT_EQ(qc->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(base::AsciiLower(base::Narrow(qc->lpServiceStartName ? qc->lpServiceStartName : L"")), "localsystem");
}

}  // namespace
