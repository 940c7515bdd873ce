// The pieces every other test stands on, run for real under Wine: the launcher image's own
// resources, the demo engine's command line and misbehaviours, and the stand-in PowerShell's
// recording and the scripts it carries out (processes).

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "build_config.h"
#include "platform/files.h"
#include "engine/paths.h"
#include "engine/resource_ids.h"
#include "engine/resources.h"
#include "support/fake_ps_log.h"
#include "support/profile.h"

namespace {

using base::UniqueHandle;
using testsupport::ScopedEnv;

// --- child processes ---

std::wstring quoteArg(const std::wstring& a) {
    // An empty argument must still be quoted, or it would vanish from the command line and shift
    // the arguments after it. Text without spaces, tabs or quotes goes through as it is,
    // backslashes included.
    if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos)
        return a;
    std::wstring out = L"\"";
    // Backslashes are held back and counted, because what they mean depends on the character after
    // them: they are literal unless a quote follows.
    size_t slashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Before a quote the held backslashes are doubled and one more escapes the quote itself,
        // so one backslash and a quote become three backslashes and a quote. Before another
        // character they are written back unchanged.
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

std::wstring commandLine(const std::string& exe, const std::vector<std::string>& args) {
    std::wstring cmd = quoteArg(base::Widen(exe));
    for (const auto& a : args)
        cmd += L" " + quoteArg(base::Widen(a));
    return cmd;
}

// A run that could not start keeps these defaults, exit code 0 included; the test failure added by
// run() is what tells it apart from a success.
struct RunResult {
    DWORD exitCode = 0;
    std::string output;
    bool timedOut = false;
    DWORD pid = 0;
};

// Runs a program to its end (or ends it after `timeoutMs`), stdout and stderr captured together.
// The child inherits this process's environment, which the tests set with ScopedEnv.
RunResult run(const std::string& exe, const std::vector<std::string>& args, DWORD timeoutMs = 30000) {
    RunResult r;
    // TRUE makes both pipe ends inheritable, which the child needs for the write end; the read end
    // is taken out of inheritance just below.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
        ADD_FAILURE() << "CreatePipe failed";
        return r;
    }
    UniqueHandle reader(readEnd), writer(writeEnd);
    SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = writer.get();
    si.hStdError = writer.get();
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line it is given, so it gets a mutable local
    // string rather than a temporary or a literal.
    std::wstring cmd = commandLine(exe, args);
    if (!CreateProcessW(base::Widen(exe).c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot start " << exe << ": " << GetLastError();
        return r;
    }
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    r.pid = pi.dwProcessId;
    // This process must drop its own write end before reading. While it stays open the pipe never
    // reports its end, ReadFile would keep waiting after the child has gone, and the join below
    // would hang.
    writer.reset();
    // Output is read on a second thread while this one waits for the process. A child that writes
    // more than the pipe can buffer would otherwise block in its write and be taken for one that
    // timed out.
    std::thread drain([&] {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(reader.get(), buf, sizeof buf, &n, nullptr) && n > 0)
            r.output.append(buf, n);
    });
    // A run over its limit is ended with exit code 99. TerminateProcess returns before the process
    // has gone, hence the second wait, so that the exit code read next is the final one.
    if (WaitForSingleObject(process.get(), timeoutMs) == WAIT_TIMEOUT) {
        r.timedOut = true;
        TerminateProcess(process.get(), 99);
        WaitForSingleObject(process.get(), 5000);
    }
    GetExitCodeProcess(process.get(), &r.exitCode);
    // The thread appends to r.output until the pipe ends, so the result may not be returned before
    // the join.
    drain.join();
    return r;
}

// A program left running in the background; ended when the owner goes.
class Background {
public:
    // Unlike run(), this passes on no handles and captures no output. The thread handle is closed
    // at once, since waiting and ending need just the process handle; after a failed start the
    // process handle stays empty and the pid 0.
    Background(const std::string& exe, const std::vector<std::string>& args) {
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        std::wstring cmd = commandLine(exe, args);
        if (CreateProcessW(base::Widen(exe).c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                           nullptr, &si, &pi)) {
            process_.reset(pi.hProcess);
            CloseHandle(pi.hThread);
            pid_ = pi.dwProcessId;
        } else {
            ADD_FAILURE() << "cannot start " << exe << ": " << GetLastError();
        }
    }
    // Ends a process that is still running and gives it up to five seconds to go, so that it does
    // not overlap with what the test does next.
    ~Background() {
        if (process_ && running()) {
            TerminateProcess(process_.get(), 99);
            WaitForSingleObject(process_.get(), 5000);
        }
    }
    // The object owns the process, so a copy would end it a second time.
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    DWORD pid() const { return pid_; }
    // A wait of zero milliseconds is a poll: WAIT_TIMEOUT means the process handle is not
    // signalled yet, so the process is alive. A program that never started counts as not running.
    bool running() const { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
    // True when the process is still running after `ms`.
    bool runsFor(DWORD ms) const { return process_ && WaitForSingleObject(process_.get(), ms) == WAIT_TIMEOUT; }

private:
    UniqueHandle process_;
    DWORD pid_ = 0;
};

std::string demoEngine() { return platform::JoinPath({testsupport::DemoAppDir(), "TavikDesk.exe"}); }

std::string powershellPath() {
    // The system directory is asked for instead of being assumed, so the path follows the Windows
    // or Wine prefix the tests run in.
    wchar_t sys[MAX_PATH];
    GetSystemDirectoryW(sys, MAX_PATH);
    return base::Narrow(sys) + "\\WindowsPowerShell\\v1.0\\powershell.exe";
}

// --- the launcher image ---

class LauncherImage : public testing::Test {
protected:
    void SetUp() override {
        // Loaded as data, the launcher runs none of its code here. The image-resource flag has the
        // file laid out as an image, which lets the resource functions find their way in it.
        module_ = LoadLibraryExW(base::Widen(testsupport::BinPath("TavikDesk.exe")).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << "cannot load TavikDesk.exe: " << GetLastError();
    }
    void TearDown() override {
        // googletest calls TearDown even after a failed assertion in SetUp, so the module may be
        // null here.
        if (module_)
            FreeLibrary(module_);
    }
    // The span points into the loaded module and holds until TearDown frees it; nothing is copied
    // and the caller releases nothing. A missing resource gives an empty span, which the tests
    // check before they read.
    std::span<const uint8_t> resource(const wchar_t* type, const wchar_t* name) {
        HRSRC res = FindResourceW(module_, name, type);
        if (!res)
            return {};
        HGLOBAL data = LoadResource(module_, res);
        return {static_cast<const uint8_t*>(LockResource(data)), SizeofResource(module_, res)};
    }
    HMODULE module_ = nullptr;
};

// The attributes of the n-th element named `tag` in an XML text (enough for the manifest).
std::string elementAt(const std::string& xml, const std::string& tag, int n) {
    // Counting starts at 0. For n = 1 the first match is stepped over and the second one returned,
    // from its "<" through the next ">". With fewer than n + 1 matches the result is empty, which
    // the manifest test uses to prove that no further element exists.
    size_t at = 0;
    for (int i = 0; i <= n; ++i) {
        at = xml.find("<" + tag, at);
        if (at == std::string::npos)
            return "";
        // The position moves on just between matches, so after the last round it still stands on
        // the "<" where the returned text begins.
        if (i < n)
            at += tag.size() + 1;
    }
    return xml.substr(at, xml.find('>', at) - at + 1);
}

TEST_F(LauncherImage, ManifestCarriesExactlyTheRequiredFields) {
    // Resource number 1 is where Windows looks for the manifest of an executable.
    auto bytes = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
    ASSERT_FALSE(bytes.empty());
    std::string xml(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Searching backwards from position 0 can match at the very start alone, so this is a "starts
    // with" check: not even a byte order mark may come before the declaration.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", 0), 0u);

    struct Expect {
        const char* tag;
        int nth;
        std::vector<const char*> attributes;
    };
    const Expect expects[] = {
        {"assemblyIdentity", 0,
         {"name=\"TavikDesk\"", "version=\"1.0.0.0\"", "processorArchitecture=\"*\"", "type=\"win32\""}},
        {"assemblyIdentity", 1,
         {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"", "processorArchitecture=\"*\"",
          "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\"", "type=\"win32\""}},
        {"requestedExecutionLevel", 0, {"level=\"asInvoker\"", "uiAccess=\"false\""}},
        // Windows 10 and 11 only (the one identifier both carry).
        {"supportedOS", 0, {"Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\""}},
    };
    for (const auto& e : expects) {
        std::string element = elementAt(xml, e.tag, e.nth);
        ASSERT_FALSE(element.empty()) << e.tag << " #" << e.nth;
        // The leading space makes the match begin at a whole attribute name, not at the tail of a
        // longer one. The order of the attributes does not matter.
        for (const char* attr : e.attributes)
            EXPECT_NE(element.find(std::string(" ") + attr), std::string::npos) << element << " lacks " << attr;
    }
    EXPECT_TRUE(elementAt(xml, "assemblyIdentity", 2).empty()) << "one dependency only";
    EXPECT_TRUE(elementAt(xml, "supportedOS", 1).empty()) << "no older Windows";
    EXPECT_NE(xml.find(">true</dpiAware>"), std::string::npos);
    EXPECT_NE(xml.find(">PerMonitorV2</dpiAwareness>"), std::string::npos);

    // Windows' own parser accepts it as an activation context.
    std::wstring path = base::Widen(testsupport::BinPath("TavikDesk.exe"));
    // The source is the executable itself, and the flag tells CreateActCtxW to take the manifest
    // from the resource named below. Failure is INVALID_HANDLE_VALUE, not null, hence the form of
    // the two checks.
    ACTCTXW ctx = {};
    ctx.cbSize = sizeof ctx;
    ctx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    ctx.lpSource = path.c_str();
    ctx.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE actctx = CreateActCtxW(&ctx);
    EXPECT_NE(actctx, INVALID_HANDLE_VALUE) << GetLastError();
    if (actctx != INVALID_HANDLE_VALUE)
        ReleaseActCtx(actctx);
}

#pragma pack(push, 2)
// Packing to 2 bytes keeps this at the 14 bytes an entry takes in the resource; natural alignment
// would pad it to 16 and put each later entry out of step. An entry in an .ico file is 16 bytes,
// with a 4-byte file offset in place of the 2-byte id.
struct GroupIconEntry {
    BYTE width, height, colors, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

// The icon group holds the same four images as icon.ico, in the same order.
TEST_F(LauncherImage, IconGroupHoldsTheFourImagesOfTheIconFile) {
    auto group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(IDI_APP_ICON));
    ASSERT_GE(group.size(), 6u);
    // The group begins with a 6-byte header of three words, the last being the number of images.
    // For four images the whole group is 6 + 4 * 14 = 62 bytes.
    WORD count = 0;
    std::memcpy(&count, group.data() + 4, 2);
    ASSERT_EQ(count, 4);
    ASSERT_EQ(group.size(), 6 + count * sizeof(GroupIconEntry));
    auto ico = engine::IconFileResource();
    ASSERT_GE(ico.size(), 6u + 16 * 4);
    for (int i = 0; i < count; ++i) {
        GroupIconEntry e;
        // Entries are copied out instead of being read through a cast pointer, because they start
        // at offset 6 and follow every 14 bytes, so they need not be aligned.
        std::memcpy(&e, group.data() + 6 + i * sizeof e, sizeof e);
        SCOPED_TRACE(e.width);
        auto image = resource(RT_ICON, MAKEINTRESOURCEW(e.id));
        ASSERT_EQ(image.size(), e.bytes);
        DWORD len = 0, off = 0;
        // An .ico entry keeps the image's length at byte 8 and its file offset at byte 12. For i =
        // 1 these are read at 6 + 16 + 8 = 30 and 6 + 16 + 12 = 34.
        std::memcpy(&len, ico.data() + 6 + 16 * i + 8, 4);
        std::memcpy(&off, ico.data() + 6 + 16 * i + 12, 4);
        EXPECT_EQ(e.width, ico[6 + 16 * i]);
        // The sizes must agree before the bytes are compared, or memcmp could read past the end of
        // the resource.
        ASSERT_EQ(image.size(), len);
        EXPECT_EQ(std::memcmp(image.data(), ico.data() + off, len), 0);
    }
    // Beyond the byte comparison, this shows that the system can build an icon from the group. It
    // is loaded without LR_SHARED, so it has to be destroyed here.
    HICON icon = static_cast<HICON>(LoadImageW(module_, MAKEINTRESOURCEW(IDI_APP_ICON), IMAGE_ICON, 32, 32, 0));
    EXPECT_NE(icon, nullptr);
    if (icon)
        DestroyIcon(icon);
}

// A string value of the version resource: keys and values are UTF-16, each value starts at the
// next 32-bit boundary after its key.
std::string versionString(std::span<const uint8_t> res, const std::wstring& key) {
    std::wstring all(reinterpret_cast<const wchar_t*>(res.data()), res.size() / 2);
    // The terminator is part of the search, so a longer key that merely begins with this one does
    // not match.
    size_t at = all.find(key + L'\0');
    if (at == std::wstring::npos)
        return "";
    // The index counts 16-bit units, so it is doubled into bytes after stepping over the key and
    // its terminator. With an 11-letter key found at index 101 that is (101 + 11 + 1) * 2 = 226,
    // rounded up to 228, where the value starts.
    size_t byteOffset = (at + key.size() + 1) * 2;
    byteOffset = (byteOffset + 3) & ~size_t(3);
    return base::Narrow(std::wstring(reinterpret_cast<const wchar_t*>(res.data() + byteOffset)));
}

TEST_F(LauncherImage, VersionResourceNamesTheProductAndLauncherVersion) {
    auto res = resource(RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO));
    ASSERT_GT(res.size(), sizeof(VS_FIXEDFILEINFO));
    const VS_FIXEDFILEINFO* fixed = nullptr;
    // The fixed block follows a header and a padded key, so it is found by its signature rather
    // than by a set offset. It is aligned to 32 bits, which makes steps of 4 enough, and the loop
    // bound keeps the whole structure inside the resource.
    for (size_t i = 0; i + sizeof(VS_FIXEDFILEINFO) <= res.size(); i += 4) {
        if (reinterpret_cast<const VS_FIXEDFILEINFO*>(res.data() + i)->dwSignature == 0xFEEF04BD) {
            fixed = reinterpret_cast<const VS_FIXEDFILEINFO*>(res.data() + i);
            break;
        }
    }
    ASSERT_NE(fixed, nullptr);
    std::string version = build_config::kLauncherVersion;
    // Each DWORD holds two parts of the version, the higher one first: 0x00010002 and 0x00030000
    // give "1.2.3". The fourth part is not compared with the build's version.
    std::string fromFixed = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                            std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                            std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(fromFixed, version);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(versionString(res, L"ProductName"), "TavikDesk");
    EXPECT_EQ(versionString(res, L"ProductVersion"), version);
    EXPECT_EQ(versionString(res, L"FileVersion"), version);
    EXPECT_EQ(versionString(res, L"OriginalFilename"), "TavikDesk.exe");
}

// The launcher carries the same byte resources as this test program (one embedded.rc for both).
TEST_F(LauncherImage, CarriesTheSameByteResourcesAsTheTests) {
    const std::pair<int, std::span<const uint8_t>> own[] = {
        {IDR_ENGINE_ARCHIVE, engine::EngineArchiveResource()},
        {IDR_FONT_REGULAR, engine::FontRegularResource()},
        {IDR_FONT_BOLD, engine::FontBoldResource()},
        {IDR_ICON_FILE, engine::IconFileResource()},
        {IDR_UIASSET_LOGO, engine::UIAssetResource("uiassets/logo.png")},
    };
    for (const auto& [id, bytes] : own) {
        SCOPED_TRACE(id);
        auto theirs = resource(RT_RCDATA, MAKEINTRESOURCEW(id));
        // Without this check, a resource absent from both programs would pass as two equal empty
        // spans.
        ASSERT_FALSE(bytes.empty());
        ASSERT_EQ(theirs.size(), bytes.size());
        EXPECT_EQ(std::memcmp(theirs.data(), bytes.data(), bytes.size()), 0);
    }
}

// --- the demo engine ---

TEST(DemoEngine, GetIdIsNineDigitsEndedByLineFeedAndStable) {
    // The engine is started twice because stability across separate processes is the point.
    // regex_match covers the whole output, so extra text or a carriage return fails it.
    auto first = run(demoEngine(), {"--get-id"});
    auto second = run(demoEngine(), {"--get-id"});
    EXPECT_EQ(first.exitCode, 0u);
    EXPECT_TRUE(std::regex_match(first.output, std::regex("[1-9][0-9]{8}\n"))) << first.output;
    EXPECT_EQ(second.output, first.output);
}

TEST(DemoEngine, AnswersAndMisbehavesAsAsked) {
    // The real id is read first, since the cases below expect it in their output. Ten characters
    // are nine digits and the line feed, which is taken off so that a case can add its own ending.
    std::string id = run(demoEngine(), {"--get-id"}).output;
    ASSERT_EQ(id.size(), 10u);
    id.pop_back();
    struct Case {
        const char* var;
        const char* value;
        const char* arg;
        std::string output;
        DWORD exitCode;
    };
    // A null value leaves the variable unset. Output after "text:" comes back exactly as given,
    // with no line feed added, while TAVIK_DEMO_EXIT changes the exit code and leaves the answer
    // as it was.
    const Case cases[] = {
        {"TAVIK_DEMO_VERSION", nullptr, "--version", "1.4.2\n", 0},
        {"TAVIK_DEMO_GETID", "crlf", "--get-id", id + "\r\n", 0},
        {"TAVIK_DEMO_GETID", "none", "--get-id", "", 0},
        {"TAVIK_DEMO_GETID", "fail", "--get-id", "error: engine not ready\n", 1},
        {"TAVIK_DEMO_GETID", "eight", "--get-id", "12345678\n", 0},
        {"TAVIK_DEMO_GETID", "text:ID 123456789 and 987654321", "--get-id", "ID 123456789 and 987654321", 0},
        {"TAVIK_DEMO_VERSION", "none", "--version", "", 0},
        {"TAVIK_DEMO_VERSION", "fail", "--version", "error: engine not ready\n", 1},
        {"TAVIK_DEMO_VERSION", "text:RustDesk v2", "--version", "RustDesk v2", 0},
        {"TAVIK_DEMO_SERVER", "exit", "--server", "", 0},
        {"TAVIK_DEMO_EXIT", "7", "--get-id", id + "\n", 7},
        {"TAVIK_DEMO_EXIT", "7", "--version", "1.4.2\n", 7},
        {"TAVIK_DEMO_GETID", nullptr, "--cm", "", 0},
        {"TAVIK_DEMO_GETID", nullptr, "--bogus", "error: unknown command line\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.arg) + " " + c.var + "=" + (c.value ? c.value : "(unset)"));
        ScopedEnv env(c.var, c.value);
        auto r = run(demoEngine(), {c.arg}, 10000);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.exitCode, c.exitCode);
    }
}

TEST(DemoEngine, ServerAndHangModesRunUntilEnded) {
    struct Case {
        const char* var;
        const char* value;
        const char* arg;
    };
    const Case cases[] = {
        {"TAVIK_DEMO_SERVER", nullptr, "--server"},
        {"TAVIK_DEMO_GETID", "hang", "--get-id"},
        {"TAVIK_DEMO_VERSION", "hang", "--version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        ScopedEnv env(c.var, c.value);
        Background child(demoEngine(), {c.arg});
        // A program that ends within 1.5 seconds, or never started, fails here. The one left
        // running is ended when child goes out of scope, before the next case.
        EXPECT_TRUE(child.runsFor(1500));
    }
}

TEST(DemoEngine, LogRecordsOneLinePerStart) {
    testsupport::TempDir dir;
    std::string log = dir.path() + "\\starts.log";
    ScopedEnv logEnv("TAVIK_DEMO_LOG", log.c_str());
    ScopedEnv serverEnv("TAVIK_DEMO_SERVER", "exit");
    // The three runs follow one another, so the order of the log lines is known, and each result's
    // pid says which line belongs to it.
    auto a = run(demoEngine(), {"--server"});
    auto b = run(demoEngine(), {"--get-id"});
    auto c = run(demoEngine(), {"--server", "two words"});
    auto text = platform::ReadWholeFile(log);
    ASSERT_TRUE(text.ok());
    // The log joins arguments with single spaces and no quotes, so "two words" cannot be told from
    // two arguments there.
    EXPECT_EQ(text.value, std::to_string(a.pid) + " --server\n" + std::to_string(b.pid) + " --get-id\n" +
                              std::to_string(c.pid) + " --server two words\n");
}

// --- the stand-in PowerShell ---

class FakePowerShell : public testing::Test {
protected:
    std::vector<testsupport::FakePsInvocation> invocations() { return testsupport::ReadFakePsLog(log_); }

    testsupport::TempProfile profile_;
    // Members are built in the order they are declared: the profile gives the log its directory,
    // and the log's path must exist before the variable is set to it. Keep this order.
    std::string log_ = profile_.dir() + "\\ps.log";
    ScopedEnv logEnv_{"TAVIK_FAKE_PS_LOG", log_.c_str()};
    // Starts each test with no mode set, so a value from the outer environment cannot change the
    // answers; tests that need a mode set it in a narrower scope.
    ScopedEnv modeEnv_{"TAVIK_FAKE_PS", nullptr};
};

// PowerShell's -EncodedCommand takes Base64 of UTF-16 text, not of UTF-8. For example "x" is the
// bytes 78 00 and becomes "eAA=".
std::string utf16Base64(const std::string& utf8) {
    std::wstring w = base::Widen(utf8);
    auto bytes = reinterpret_cast<const BYTE*>(w.data());
    DWORD len = 0;
    DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    // The first call just measures and counts the terminating null; the second reports the length
    // without it, so the final resize drops it. For "x" that is 5, then 4.
    CryptBinaryToStringA(bytes, static_cast<DWORD>(w.size() * 2), flags, nullptr, &len);
    std::string out(len, '\0');
    CryptBinaryToStringA(bytes, static_cast<DWORD>(w.size() * 2), flags, out.data(), &len);
    out.resize(len);
    return out;
}

// What makes every test program's check that nothing ran PowerShell (support/test_main.cpp) able
// to fail: the prefix's powershell.exe records each run.
TEST_F(FakePowerShell, InstalledWhereWindowsKeepsPowerShell) {
    auto r = run(powershellPath(), {"-NoProfile", "-Command", "Get-Date"});
    EXPECT_EQ(r.exitCode, 0u);
    ASSERT_EQ(invocations().size(), 1u) << "the prefix's powershell.exe is not our stand-in";
}

TEST_F(FakePowerShell, RecordsArgumentsAndTheScriptHoweverItIsPassed) {
    // Letters outside ASCII, both kinds of quotes and a line break are together here, so a loss in
    // quoting, encoding or decoding shows in the recorded script.
    const std::string persian = "Write-Host 'سلام' \"x\"\n$a = 'b'";
    std::string file = profile_.dir() + "\\task.ps1";
    ASSERT_FALSE(platform::WriteWholeFile(file, persian + "\r\n").failed());
    struct Case {
        std::vector<std::string> args;
        std::string script;
    };
    // Words after -Command are expected joined by single spaces, and a script file is expected
    // whole, its final line ending included.
    const Case cases[] = {
        {{"-NoProfile", "-Command", "Get-Process", "|", "Out-Null"}, "Get-Process | Out-Null"},
        {{"-NoProfile", "-Command", persian}, persian},
        {{"-NoProfile", "-EncodedCommand", utf16Base64(persian)}, persian},
        {{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", file}, persian + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        // The log is removed before each case, so the single record found afterwards belongs to
        // this run.
        DeleteFileW(base::Widen(log_).c_str());
        auto r = run(powershellPath(), c.args);
        EXPECT_EQ(r.exitCode, 0u);
        EXPECT_EQ(r.output, "");
        auto log = invocations();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].pid, r.pid);
        EXPECT_EQ(log[0].args, c.args);
        EXPECT_EQ(log[0].script, c.script);
        // The raw command line is compared as well as the parsed arguments, so the record must
        // keep the caller's own quoting.
        EXPECT_EQ(log[0].cmdline, base::Narrow(commandLine(powershellPath(), c.args)));
    }
}

TEST_F(FakePowerShell, FailAndHangModesAreRecordedToo) {
    {
        ScopedEnv mode("TAVIK_FAKE_PS", "fail");
        auto r = run(powershellPath(), {"-NoProfile", "-Command", "x"});
        EXPECT_NE(r.exitCode, 0u);
        EXPECT_FALSE(r.output.empty());
    }
    {
        ScopedEnv mode("TAVIK_FAKE_PS", "hang");
        auto r = run(powershellPath(), {"-NoProfile", "-Command", "y"}, 1500);
        EXPECT_TRUE(r.timedOut);
    }
    // Both runs share one log that is not cleared between them, so the records stand in the order
    // of the runs.
    auto log = invocations();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].script, "x");
    EXPECT_EQ(log[1].script, "y");
}

// The cost of Windows PowerShell's start, as a test or benchmark asks for it: every answer, a
// failure's included, comes after the wait; a value that is not a plain number of milliseconds
// asks for none.
TEST_F(FakePowerShell, AnAskedDelayComesBeforeEveryAnswer) {
    // The refused values would show if they were obeyed: reading 20000 out of "20000x" or "-20000"
    // would take 20 seconds, over the 10-second bound, and 99999999 would run into the 30-second
    // limit.
    struct Case {
        const char* delay;
        const char* mode;  // TAVIK_FAKE_PS
        bool waits;
    } cases[] = {
        {"1500", nullptr, true},   {"1500", "fail", true},    {"99999999", nullptr, false},
        {"20000x", nullptr, false}, {"-20000", nullptr, false}, {"", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.delay) + (c.mode ? std::string(" ") + c.mode : ""));
        ScopedEnv delay("TAVIK_FAKE_PS_DELAY", c.delay);
        ScopedEnv mode("TAVIK_FAKE_PS", c.mode);
        DeleteFileW(base::Widen(log_).c_str());
        // The time includes starting the process, so it can only add to the asked 1.5 seconds. The
        // upper bound for the other cases is wide, to leave room for a slow start.
        auto start = std::chrono::steady_clock::now();
        auto r = run(powershellPath(), {"-NoProfile", "-Command", "Get-Date"}, 30000);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(invocations().size(), 1u);
        if (c.waits) {
            EXPECT_GE(took, std::chrono::milliseconds(1500));
        } else {
            EXPECT_LT(took, std::chrono::seconds(10));
        }
        if (c.mode) {
            EXPECT_NE(r.exitCode, 0u);
            EXPECT_FALSE(r.output.empty());
        }
    }
}

}  // namespace
