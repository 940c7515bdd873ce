/*
 * Runs the deployment of the engine in temporary folders: mapping archive names to paths,
 * unpacking, copying a sidecar app, repairing a DLL, and the stamp that decides whether to unpack
 * again. Archives come from fixtures, from testzip::Make or from the resource embedded in the
 * build. Tests that work on the real app folder create a TempProfile first, because
 * engine::appDir() and the stamp path lie under its local app data folder. The helpers ahead of
 * the tests compare trees, set file times, run the demo engine and watch a folder for a name that
 * appears in it.
 */
#include "engine/deploy.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "build_config.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "engine/paths.h"
#include "engine/resources.h"
#include "fixtures/zip/test_zip.h"
#include "support/profile.h"

namespace {

using testsupport::TempDir;
using testsupport::TempProfile;

// The tests compare these texts literally: this one must open the message, with the cause after
// it, while the other two must be the whole message.
const char* const kExtractPrefix = "استخراج موتور از داخل برنامه: ";
const char* const kIncomplete = "استخراج موتور ناقص بود";
const char* const kNotExtracted = "موتور Flutter داخل برنامه استخراج نشد";

std::string fixturePath(const std::string& name) {
    return platform::JoinPath({testsupport::TestBinDir(), TAVIK_ZIP_FIXTURE_DIR, name});
}

// A failed read yields a text with the path in it, so a comparison with the expected content fails
// and shows which file could not be read.
std::string readFile(const std::string& path) {
    auto r = platform::ReadWholeFile(path);
    return r.ok() ? r.value : "<unreadable " + path + ">";
}

// An ASSERT_ in a helper returns from the helper only; the calling test is marked as failed but
// carries on.
void writeFile(const std::string& path, const std::string& data) {
    ASSERT_FALSE(platform::MkdirAll(platform::DirName(path)));
    ASSERT_FALSE(platform::WriteWholeFile(path, data));
}

// `ticks` counts units of 100 ns, as FILETIME does, split here into its low and high 32 bits. The
// null arguments leave the creation and access times as they are.
void setModified(const std::string& path, uint64_t ticks) {
    base::UniqueFile f(CreateFileW(base::Widen(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(f);
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    ASSERT_TRUE(SetFileTime(f.get(), nullptr, nullptr, &ft));
}

// Every path under `dir`, relative, folders with a trailing "\".
std::vector<std::string> listTree(const std::string& dir, const std::string& prefix = "") {
    std::vector<std::string> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(base::Widen(dir + "\\*").c_str(), &fd);
    // A missing folder gives an empty list, not an error, so a caller that expects files has to
    // check for that.
    if (h == INVALID_HANDLE_VALUE)
        return out;
    do {
        std::string name = base::Narrow(fd.cFileName);
        if (name == "." || name == "..")
            continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out.push_back(prefix + name + "\\");
            // The prefix grows with the depth, so a file two folders down is listed as
            // "data\flutter_assets\f.txt" and not by its bare name.
            for (auto& sub : listTree(dir + "\\" + name, prefix + name + "\\"))
                out.push_back(sub);
        } else {
            out.push_back(prefix + name);
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    // The order in which Windows returns names depends on the file system; sorting lets tests
    // compare the list with a literal one.
    std::sort(out.begin(), out.end());
    return out;
}

// Compares one way only: files of `want` must be in `got` with the same content, while extra files
// in `got` and missing empty folders go unnoticed. Tests rely on this when they leave files of
// their own in the target.
void expectSameTree(const std::string& want, const std::string& got) {
    auto files = listTree(want);
    ASSERT_FALSE(files.empty());
    for (const auto& rel : files) {
        if (rel.back() != '\\') {
            EXPECT_EQ(readFile(got + "\\" + rel), readFile(want + "\\" + rel)) << rel;
        }
    }
}

// The demo engine run from `exe` with "--server" until the object goes.
struct EngineRun {
    // Stays empty when the process could not be started; the destructor then has nothing to stop.
    base::UniqueHandle process;
    explicit EngineRun(const std::string& exe) {
        std::wstring wexe = base::Widen(exe);
        // CreateProcessW may write into the command line, so it needs a buffer of its own; the
        // quotes keep a path with spaces together as one argument.
        std::wstring cmd = L"\"" + wexe + L"\" --server";
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(wexe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                            &pi))
            return;
        CloseHandle(pi.hThread);
        process.reset(pi.hProcess);
    }
    ~EngineRun() {
        if (process && WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0) {
            TerminateProcess(process.get(), 1);
            // TerminateProcess only starts the end of the process, and its exe cannot be deleted
            // or replaced until it is gone, hence the wait of up to 5 seconds.
            WaitForSingleObject(process.get(), 5000);
        }
    }
    // A timeout means the process has not ended within `ms`. So runs(200) also catches an engine
    // that quits right after its start, while runs() just looks at the present state.
    bool runs(DWORD ms = 0) const { return WaitForSingleObject(process.get(), ms) == WAIT_TIMEOUT; }
};

// Counts the times `name` appears in `dir` (made or renamed into place), as the directory's change
// notifications report them, from construction until count().
class AppearanceCount {
public:
    AppearanceCount(const std::string& dir, const std::string& name) : name_(base::Widen(name)) {
        // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, and
        // FILE_FLAG_OVERLAPPED lets the read stay pending while the test goes on. The wide sharing
        // keeps this handle from blocking the code being watched.
        dir_.reset(CreateFileW(base::Widen(dir).c_str(), FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
        event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // The first read is started here, so changes made before count() is called are already
        // being collected.
        watching_ = dir_ && event_ && arm();
    }
    bool watching() const { return watching_; }
    // Takes what has been reported, waiting `settle` for late notifications.
    int count(DWORD settle = 500) {
        // Each report starts the wait anew, so the loop ends only after `settle` ms without news.
        // Changes that occur between take() and arm() are kept by Windows for the next read on the
        // same handle.
        while (watching_ && WaitForSingleObject(event_.get(), settle) == WAIT_OBJECT_0) {
            DWORD got = 0;
            if (!GetOverlappedResult(dir_.get(), &ov_, &got, FALSE))
                break;
            take(got);
            if (!arm())
                break;
        }
        if (watching_) {
            // One read is normally still pending at this point, and Windows may write to ov_ and
            // buf_ until it has ended. Cancelling is only a request, so the blocking
            // GetOverlappedResult has to follow before the object may go. Clearing watching_ makes
            // a later count() return the same number at once.
            CancelIoEx(dir_.get(), &ov_);
            DWORD ignored = 0;
            GetOverlappedResult(dir_.get(), &ov_, &ignored, TRUE);
            watching_ = false;
        }
        return seen_;
    }
    // Ends a read that is still pending before the members it writes to are destroyed; after an
    // earlier count() this does nothing.
    ~AppearanceCount() { (void)count(0); }

private:
    bool arm() {
        ov_ = OVERLAPPED{};
        ov_.hEvent = event_.get();
        // The event is a manual-reset one: without this the signal of the previous read would end
        // the next wait at once.
        ResetEvent(event_.get());
        // Asks only for file names being added, removed or renamed in the folder itself, not below
        // it. Writing to an existing file is therefore not reported.
        return ReadDirectoryChangesW(dir_.get(), buf_, sizeof buf_, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME, nullptr, &ov_,
                                     nullptr) ||
               GetLastError() == ERROR_IO_PENDING;
    }
    void take(DWORD got) {
        // Zero bytes from a completed read mean that the changes did not fit the buffer; the loop
        // then counts nothing.
        for (size_t offset = 0; got && offset < got;) {
            auto* info = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(buf_ + offset);
            // FileNameLength is in bytes and the name has no terminating NUL, so the length has to
            // be passed, halved to characters.
            std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            // A file created under the name arrives as ADDED, one renamed to it as
            // RENAMED_NEW_NAME. A temporary file is reported under its own name first and so does
            // not count. Case is ignored, as in Windows file names.
            if ((info->Action == FILE_ACTION_ADDED || info->Action == FILE_ACTION_RENAMED_NEW_NAME) &&
                _wcsicmp(name.c_str(), name_.c_str()) == 0)
                ++seen_;
            if (!info->NextEntryOffset)
                break;
            offset += info->NextEntryOffset;
        }
    }

    std::wstring name_;
    base::UniqueFile dir_;
    base::UniqueHandle event_;
    OVERLAPPED ov_{};
    // ReadDirectoryChangesW requires a buffer aligned to a DWORD.
    alignas(DWORD) BYTE buf_[64 * 1024];
    bool watching_ = false;
    int seen_ = 0;
};

// The stamp joins the launcher version and the archive length, so a change of either one makes it
// stale. For a length of 1200000 it ends in ":1200000".
std::string expectedStamp(size_t length) { return std::string(build_config::kLauncherVersion) + ":" + std::to_string(length); }

// Names are cleaned before they are judged: "a/./b/../c" stays inside as a\c, while "a/../../x"
// climbs out and is skipped. Device names are refused below a folder and with an extension too,
// but only as a whole element, so console.txt and com10 pass. The entry with a NUL is given its
// length, as the literal alone would end at "a".
TEST(Deploy, EntryTargetPathTable) {
    const std::string dest = "C:\\root\\app";
    struct Case {
        std::string name;
        const char* want;  // nullptr: skipped
    } cases[] = {
        {"a.txt", "C:\\root\\app\\a.txt"},
        {"data/flutter_assets/x.bin", "C:\\root\\app\\data\\flutter_assets\\x.bin"},
        {"data\\x", "C:\\root\\app\\data\\x"},
        {"a/./b/../c", "C:\\root\\app\\a\\c"},
        {"dir/", "C:\\root\\app\\dir"},
        {"..foo/x", nullptr},  // begins with ".." after cleaning
        {"../x", nullptr},
        {"a/../../x", nullptr},
        {"..", nullptr},
        {".", nullptr},
        {"./", nullptr},
        {"a/..", nullptr},
        {"", nullptr},
        {"/abs", nullptr},
        {"\\abs", nullptr},
        {"C:/x", nullptr},
        {"C:x", nullptr},
        {"c:\\x", nullptr},
        {"\\\\server\\share\\x", nullptr},
        {"//server/share/x", nullptr},
        {"\\\\?\\C:\\x", nullptr},
        {"\\\\.\\PhysicalDrive0", nullptr},
        {"a:b", nullptr},
        {"data/app.so:stream", nullptr},
        {std::string("a\0b", 3), nullptr},
        {"CON", nullptr},
        {"data/nul.txt", nullptr},
        {"com1", nullptr},
        {"LPT9.log", nullptr},
        {"aux /x", nullptr},
        {"data./x", nullptr},
        {"data /x", nullptr},
        {"data/app.so.", nullptr},
        {"data/app.so ", nullptr},
        {"a.b/c d/e.f", "C:\\root\\app\\a.b\\c d\\e.f"},
        {"console.txt", "C:\\root\\app\\console.txt"},
        {"com10", "C:\\root\\app\\com10"},
    };
    for (const auto& c : cases) {
        auto got = engine::entryTargetPath(dest, c.name);
        if (c.want)
            EXPECT_EQ(got.value_or("<skipped>"), c.want) << c.name;
        else
            EXPECT_FALSE(got.has_value()) << c.name << " -> " << got.value_or("");
    }
}

TEST(Deploy, ExtractsTheTreeOfEachArchiver) {
    for (const char* fixture : {"infozip.zip", "sevenzip.zip", "cmake.zip", "stream.zip", "zip64.zip"}) {
        SCOPED_TRACE(fixture);
        TempDir dir;
        std::string dest = dir.path() + "\\app";
        // Create and truncate: an old, longer file is replaced whole; files the archive does
        // not name stay.
        writeFile(dest + "\\TavikDesk.exe", std::string(400000, 'o'));
        // Not in the archive, so it shows that extraction writes into the folder without emptying
        // it first.
        writeFile(dest + "\\data\\keep.txt", "keep");
        std::string archive = readFile(fixturePath(fixture));
        ASSERT_FALSE(engine::extractZipBytes(testzip::Bytes(archive), dest));
        expectSameTree(fixturePath("tree"), dest);
        EXPECT_EQ(readFile(dest + "\\data\\keep.txt"), "keep");
    }
    // A run of its own for the empty folder, which expectSameTree does not look at.
    TempDir dir;
    std::string archive = readFile(fixturePath("infozip.zip"));
    ASSERT_FALSE(engine::extractZipBytes(testzip::Bytes(archive), dir.path() + "\\app"));
    EXPECT_TRUE(platform::StatPath(dir.path() + "\\app\\emptydir").value_or(platform::FileInfo{}).isDir);
}

TEST(Deploy, HostileEntriesLandNowhereOutsideTheAppFolder) {
    TempDir dir;
    // The process id keeps a file left by another run from being taken for an escape in this one.
    const std::string marker = "tavik-escape-" + std::to_string(GetCurrentProcessId());
    std::vector<testzip::Entry> entries;
    for (std::string name : {"../M", "a/../../M", "/M", "\\M", "C:/M", "C:M", "\\\\server\\share\\M", "a:M",
                             "\\\\?\\C:\\M", "\\\\.\\C:\\M", "./", "a/..", "CON", "M:zone"}) {
        // Puts the marker in place of the M, so "../M" becomes "../tavik-escape-" and the process
        // id; names without an M, such as "CON", stay as they are.
        if (size_t m = name.find('M'); m != std::string::npos)
            name.replace(m, 1, marker);
        entries.push_back({.name = name, .data = "escaped"});
    }
    entries.push_back({.name = "ok.txt", .data = "first"});
    entries.push_back({.name = "sub/ok.txt", .data = "sub"});
    entries.push_back({.name = "OK.TXT", .data = "second"});  // same file on Windows: the last one wins
    std::string archive = testzip::Make(entries);

    const std::string cwd = platform::ExeDir();  // "C:M" would be relative to the current folder of C:
    // Makes the temporary folder the current one, so that a drive-relative name like "C:M" would
    // land where the listing below can see it, if that drive is C:.
    ASSERT_TRUE(SetCurrentDirectoryW(base::Widen(dir.path()).c_str()));
    std::string dest = dir.path() + "\\root\\app";
    base::Error err = engine::extractZipBytes(testzip::Bytes(archive), dest);
    // Done before the ASSERT_ that may leave the test, because Windows does not delete a folder
    // that is the current one of a process.
    SetCurrentDirectoryW(base::Widen(cwd).c_str());
    // Refused names are skipped without an error, so one bad entry does not keep the good ones
    // from being unpacked.
    ASSERT_FALSE(err) << err.message();

    EXPECT_EQ(listTree(dir.path()),
              (std::vector<std::string>{"root\\", "root\\app\\", "root\\app\\ok.txt", "root\\app\\sub\\",
                                        "root\\app\\sub\\ok.txt"}));
    EXPECT_EQ(readFile(dest + "\\ok.txt"), "second");
    // Places that the listing does not cover: the root of C: and the root of the current drive.
    for (const std::string& outside : {"C:\\" + marker, "\\" + marker, dir.path() + "\\" + marker})
        EXPECT_FALSE(platform::PathExists(outside)) << outside;
}

// Names Windows would read as another one (a trailing dot or space of an element) are skipped:
// "data./app.so" would be written over data\app.so by another worker at the same time, and
// "data /app.so" could not be written at all.
TEST(Deploy, NamesWindowsWouldChangeAreSkipped) {
    TempDir dir;
    // Each entry has its own digit as content, so the final comparison shows which one was written
    // and would also catch a mix of two.
    std::vector<testzip::Entry> entries = {
        {.name = "data/app.so", .data = std::string(300000, '1')},
        {.name = "data./app.so", .data = std::string(300000, '2')},
        {.name = "data /app.so", .data = std::string(300000, '3')},
        {.name = "data/app.so.", .data = std::string(300000, '4')},
        {.name = "data/app.so ", .data = "last"},
    };
    std::string dest = dir.path() + "\\app";
    std::string archive = testzip::Make(entries);
    base::Error err = engine::extractZipBytes(testzip::Bytes(archive), dest);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(listTree(dest), (std::vector<std::string>{"data\\", "data\\app.so"}));
    EXPECT_EQ(readFile(dest + "\\data\\app.so"), std::string(300000, '1'));
}

TEST(Deploy, AppLooksCompleteAndEnginePath) {
    TempProfile profile;
    const std::string app = engine::appDir();
    EXPECT_EQ(app, profile.localAppData() + "\\TavikDesk\\app");
    // While the app folder is not complete, the path falls back to the runtime folder; line by
    // line below, the app gains its three parts and the answer changes.
    EXPECT_EQ(engine::EnginePath(), profile.localAppData() + "\\TavikDesk\\runtime\\rustdesk.exe");
    writeFile(app + "\\TavikDesk.exe", "x");
    writeFile(app + "\\data", "any type counts");
    EXPECT_FALSE(engine::appLooksComplete(app));
    // A folder in place of the DLL is enough, as is a file in place of `data` above: the check
    // asks whether the names exist, not what they are.
    ASSERT_FALSE(platform::MkdirAll(app + "\\flutter_windows.dll"));
    EXPECT_TRUE(engine::appLooksComplete(app));
    EXPECT_EQ(engine::EnginePath(), app + "\\TavikDesk.exe");
}

TEST(Deploy, SidecarAppNewerTable) {
    TempDir dir;
    const std::string src = dir.path() + "\\src", dst = dir.path() + "\\dst";
    // An arbitrary base time in units of 100 ns, so t + 1 is the smallest step that can count as
    // newer.
    const uint64_t t = 133000000000000000ull;
    struct Case {
        const char* what;
        const char* srcSo;  // nullptr: missing
        uint64_t srcTime;
        const char* dstSo;
        uint64_t dstTime;
        bool want;
    } cases[] = {
        {"no source", nullptr, 0, "abc", t, false},
        {"no target", "abc", t, nullptr, 0, true},
        {"other size, older", "abcd", t - 10, "abc", t, true},
        {"same size, newer by 100 ns", "abc", t + 1, "abc", t, true},
        {"same size and time", "abc", t, "xyz", t, false},
        {"same size, older", "abc", t - 1, "abc", t, false},
    };
    for (const auto& c : cases) {
        // Both trees go before each row, or a file left by the row before would stand in for one
        // that should be missing.
        testsupport::RemoveTree(src);
        testsupport::RemoveTree(dst);
        ASSERT_FALSE(platform::MkdirAll(src + "\\data"));
        ASSERT_FALSE(platform::MkdirAll(dst + "\\data"));
        if (c.srcSo) {
            writeFile(src + "\\data\\app.so", c.srcSo);
            // Comes after the write, because writing the file sets its time to now.
            setModified(src + "\\data\\app.so", c.srcTime);
        }
        if (c.dstSo) {
            writeFile(dst + "\\data\\app.so", c.dstSo);
            setModified(dst + "\\data\\app.so", c.dstTime);
        }
        // A different size decides at once, even with an older source. With equal sizes only a
        // strictly newer source counts, and content is never compared: "abc" and "xyz" of the same
        // time give false.
        EXPECT_EQ(engine::sidecarAppNewer(src, dst), c.want) << c.what;
    }
}

// Makes the three names that appLooksComplete asks for; app.so is also the file whose size and
// time decide about copying.
void makeApp(const std::string& dir, const std::string& exe, const std::string& so) {
    writeFile(dir + "\\TavikDesk.exe", exe);
    writeFile(dir + "\\flutter_windows.dll", "flutter");
    writeFile(dir + "\\data\\app.so", so);
}

TEST(Deploy, SidecarIsCopiedWhenNewerAndNothingIsDeleted) {
    TempProfile profile;
    TempDir dir;
    const std::string sidecar = dir.path() + "\\app", app = engine::appDir();

    // An incomplete sidecar is ignored.
    writeFile(sidecar + "\\TavikDesk.exe", "v1");
    // An incomplete sidecar is no error: the call succeeds and does not even create the app
    // folder.
    ASSERT_FALSE(engine::ensureSidecarApp(sidecar, app));
    EXPECT_FALSE(platform::PathExists(app));

    // No app folder yet: the whole sidecar is copied, sub-folders included.
    makeApp(sidecar, "v1", "so-1");
    writeFile(sidecar + "\\data\\flutter_assets\\f.txt", "asset");
    ASSERT_FALSE(engine::ensureSidecarApp(sidecar, app));
    expectSameTree(sidecar, app);

    // Same app.so size, copy newer than the sidecar: nothing is copied.
    writeFile(app + "\\extra.txt", "mine");
    // Only app.so is compared, so a changed exe alone does not start a copy and "v1" stays.
    writeFile(sidecar + "\\TavikDesk.exe", "v2");
    ASSERT_FALSE(engine::ensureSidecarApp(sidecar, app));
    EXPECT_EQ(readFile(app + "\\TavikDesk.exe"), "v1");

    // Another app.so size: copied over, and the app folder's own files stay.
    writeFile(sidecar + "\\data\\app.so", "so-22");
    ASSERT_FALSE(engine::ensureSidecarApp(sidecar, app));
    EXPECT_EQ(readFile(app + "\\TavikDesk.exe"), "v2");
    EXPECT_EQ(readFile(app + "\\data\\app.so"), "so-22");
    EXPECT_EQ(readFile(app + "\\extra.txt"), "mine");
}

TEST(Deploy, CopyDirFailsOnAMissingSource) {
    TempDir dir;
    // An error value converts to true, so this expects the copy to fail.
    EXPECT_TRUE(engine::copyDir(dir.path() + "\\missing", dir.path() + "\\to"));
}

TEST(Deploy, ABrokenProxyDllBesideAFullCoreIsReplacedByIt) {
    // The threshold in bytes. The core must have at least this size, and the DLL must be missing
    // or not above it: 1000000 for both still replaces, while a core of 999999 or a DLL of 1000001
    // does not.
    const uint64_t kMB = 1000000;
    struct Case {
        const char* what;
        int64_t core;  // size, -1: missing
        int64_t dll;
        bool replaced;
    } cases[] = {
        {"broken proxy beside a full core", 30 * kMB, 500000, true},
        {"proxy missing", 2 * kMB, -1, true},
        {"both at the threshold", kMB, kMB, true},
        {"no core", -1, 500000, false},
        {"small core", kMB - 1, 500000, false},
        {"full proxy", 2 * kMB, kMB + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempProfile profile;
        const std::string app = engine::appDir();
        ASSERT_FALSE(platform::MkdirAll(app));
        const std::string coreData = c.core < 0 ? "" : std::string(size_t(c.core), 'c');
        const std::string dllData = c.dll < 0 ? "" : std::string(size_t(c.dll), 'd');
        if (c.core >= 0)
            writeFile(app + "\\librustdesk_core.dll", coreData);
        if (c.dll >= 0)
            writeFile(app + "\\librustdesk.dll", dllData);
        engine::repairCoreDll();
        const bool dllThere = platform::PathExists(app + "\\librustdesk.dll");
        if (c.replaced) {
            // Compares inside EXPECT_TRUE so that a failure does not print megabytes of file
            // content, as EXPECT_EQ would.
            EXPECT_TRUE(readFile(app + "\\librustdesk.dll") == coreData);
            if (c.dll >= 0) {
                // The old DLL is kept under another name, which can only exist when there was a
                // DLL to begin with.
                EXPECT_TRUE(readFile(app + "\\librustdesk.dll.proxy_broken") == dllData);
            } else {
                EXPECT_FALSE(platform::PathExists(app + "\\librustdesk.dll.proxy_broken"));
            }
        } else {
            EXPECT_EQ(dllThere, c.dll >= 0);
            if (dllThere) {
                EXPECT_TRUE(readFile(app + "\\librustdesk.dll") == dllData);
            }
            EXPECT_FALSE(platform::PathExists(app + "\\librustdesk.dll.proxy_broken"));
        }
    }
}

TEST(Deploy, ArchiveUnderTheThresholdCountsAsNone) {
    TempProfile profile;
    std::string small = readFile(fixturePath("infozip.zip"));  // a complete-looking tree
    ASSERT_LT(small.size(), engine::kDeploySizeThreshold);
    EXPECT_FALSE(engine::ensureEmbeddedAppFrom(testzip::Bytes(small)));
    // Nothing was created for an archive that is too small, not even the root folder;
    // ensureExtractedFrom below reports the same case as an error.
    EXPECT_FALSE(platform::PathExists(engine::RootDir()));
    base::Error err = engine::ensureExtractedFrom(testzip::Bytes(small));
    EXPECT_EQ(err.message(), kNotExtracted);
}

TEST(Deploy, FirstStartSecondStartAndAnotherStamp) {
    TempProfile profile;
    const size_t length = engine::EngineArchiveResource().size();
    ASSERT_GE(length, engine::kDeploySizeThreshold) << "the build embeds the demo engine archive";
    const std::string app = engine::appDir();

    // First start: no app folder.
    ASSERT_FALSE(engine::EnsureExtracted());
    EXPECT_EQ(readFile(engine::appStampPath()), expectedStamp(length));
    expectSameTree(testsupport::DemoAppDir(), app);
    EXPECT_EQ(engine::EnginePath(), app + "\\TavikDesk.exe");

    // Second start: the stamp matches, nothing is written and nothing is stopped.
    {
        // Run from the app folder itself, so an unwanted deployment would have to stop it and be
        // noticed.
        EngineRun running(app + "\\TavikDesk.exe");
        ASSERT_TRUE(running.runs(200));
        // Serves as a marker: an extraction would put the archive's app.so back over this text.
        writeFile(app + "\\data\\app.so", "changed since");
        ASSERT_FALSE(engine::EnsureExtracted());
        EXPECT_EQ(readFile(app + "\\data\\app.so"), "changed since");
        EXPECT_TRUE(running.runs()) << "the engine was stopped";

        // A stamp that cannot be read at all (a folder in its place) is not a stale one either:
        // the complete tree serves as it is, rather than no server for as long as the folder stays.
        const std::string stamp = readFile(engine::appStampPath());
        // The file has to go first, since CreateDirectoryW fails when the name is taken.
        ASSERT_TRUE(DeleteFileW(base::Widen(engine::appStampPath()).c_str()));
        ASSERT_TRUE(CreateDirectoryW(base::Widen(engine::appStampPath()).c_str(), nullptr));
        base::Error folderErr = engine::EnsureExtracted();
        EXPECT_FALSE(folderErr) << folderErr.message();
        EXPECT_EQ(readFile(app + "\\data\\app.so"), "changed since");
        EXPECT_TRUE(running.runs()) << "the engine was stopped";
        // The folder has to go before the stamp can be written back as a file for the rounds that
        // follow.
        ASSERT_TRUE(RemoveDirectoryW(base::Widen(engine::appStampPath()).c_str()));
        writeFile(engine::appStampPath(), stamp);
    }

    // Another launcher version, then another archive length: running engine copies from the
    // app folder are stopped, gone before the tree is written again.
    for (const std::string& old : {std::string("0.9.1:") + std::to_string(length), expectedStamp(length + 1)}) {
        SCOPED_TRACE(old);
        writeFile(engine::appStampPath(), old);
        writeFile(app + "\\data\\app.so", "changed since");
        // Windows does not let the exe of a running process be overwritten, so the extraction can
        // only succeed once this engine has been stopped.
        EngineRun running(app + "\\TavikDesk.exe");
        ASSERT_TRUE(running.runs(200));

        ASSERT_FALSE(engine::EnsureExtracted());
        // Looks without waiting: the engine must already be gone when EnsureExtracted returns.
        EXPECT_FALSE(running.runs()) << "engine still running";
        EXPECT_EQ(readFile(engine::appStampPath()), expectedStamp(length));
        expectSameTree(testsupport::DemoAppDir(), app);
    }
}

TEST(Deploy, OverlappingCallsExtractOnce) {
    TempProfile profile;
    // The watcher opens this folder, so it must exist before the first extraction would create it.
    ASSERT_FALSE(platform::MkdirAll(engine::RootDir()));
    // Each extraction ends by putting a new stamp in place.
    AppearanceCount stamps(engine::RootDir(), "app.stamp");
    ASSERT_TRUE(stamps.watching());
    // Each thread writes only its own element, and both are read after the joins, so no lock is
    // needed.
    base::Error errs[2];
    std::thread a([&] { errs[0] = engine::EnsureExtracted(); });
    std::thread b([&] { errs[1] = engine::EnsureExtracted(); });
    a.join();
    b.join();
    EXPECT_FALSE(errs[0]) << errs[0].message();
    EXPECT_FALSE(errs[1]) << errs[1].message();
    EXPECT_EQ(readFile(engine::appStampPath()), expectedStamp(engine::EngineArchiveResource().size()));
    // Two extractions would put the stamp in place twice and give 2, although the files would look
    // the same.
    EXPECT_EQ(stamps.count(), 1);
}

// An archive over the size threshold with an engine tree whose last entry is `broken`.
std::string bigArchive(testzip::Entry broken) {
    std::string big(1100000, '\0');
    // A fixed seed gives the same bytes in each run. The top byte is used because the low bits of
    // such a generator repeat after short periods.
    uint32_t x = 7;
    for (char& c : big) {
        x = x * 1103515245 + 12345;
        c = char(x >> 24);
    }
    // The exe is stored without compression, so its 1100000 bytes count in full towards the size
    // threshold. It and the DLL are intact, which leaves the result to the last entry.
    return testzip::Make({{.name = "TavikDesk.exe", .data = big, .deflate = false},
                          {.name = "flutter_windows.dll", .data = "flutter"},
                          std::move(broken)});
}

TEST(Deploy, BrokenArchiveGivesTheWrappedErrorAndNoStamp) {
    const std::string so(20000, 's');
    std::string truncated = bigArchive({.name = "data/app.so", .data = so});
    // The closing record of a zip without a comment has 22 bytes, so cutting 30 removes all of it.
    truncated.resize(truncated.size() - 30);
    struct Case {
        const char* what;
        std::string archive;
        const char* cause;  // nullptr: the incomplete-tree error
    } cases[] = {
        {"CRC mismatch", bigArchive({.name = "data/app.so", .data = so, .crc = 77}), "CRC-32"},
        {"declared size lies", bigArchive({.name = "data/app.so", .data = so, .size = 19999}), "more data"},
        {"truncated", truncated, "end of central directory"},
        {"encrypted entry", bigArchive({.name = "data/app.so", .data = so, .flags = 1}), "encrypted"},
        {"no data folder", bigArchive({.name = "readme.txt", .data = so}), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempProfile profile;
        // Below the threshold the archive would count as none, and the test would see another
        // error than the one it is about.
        ASSERT_GE(c.archive.size(), engine::kDeploySizeThreshold);
        // With an old stamp in place, its absence at the end shows that the failed attempt removed
        // it, not merely that none was written.
        writeFile(engine::appStampPath(), "0.0.1:1");
        base::Error err = engine::ensureExtractedFrom(testzip::Bytes(c.archive));
        ASSERT_TRUE(err);
        if (c.cause) {
            // rfind from position 0 can only match at the start, so this checks that the message
            // begins with the prefix.
            EXPECT_EQ(err.message().rfind(kExtractPrefix, 0), 0u) << err.message();
            EXPECT_NE(err.message().find(c.cause), std::string::npos) << err.message();
        } else {
            // This archive unpacks without an error but has no `data`, so it is the check of the
            // finished tree that fails.
            EXPECT_EQ(err.message(), kIncomplete);
        }
        EXPECT_FALSE(platform::PathExists(engine::appStampPath()));
    }
}

}  // namespace
