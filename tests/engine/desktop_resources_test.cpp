/*
 * Checks what the engine leaves on a Windows machine: font, icon, logo and theme files, and the
 * link it passes on through cmd. The file tests work in a temporary profile and compare what was
 * written, byte for byte, with the embedded resource. The link tests register a throwaway protocol
 * whose handler writes the URL it got to the file named by TAVIK_URL_RECORD, and poll for that
 * file because the handler is another process. Registry and environment changes are undone by
 * destructors, so the helper objects must outlive the OpenURL call and the wait that follows it.
 */
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "engine/fonts.h"
#include "engine/links.h"
#include "engine/paths.h"
#include "engine/process.h"
#include "engine/resources.h"
#include "engine/uiassets.h"
#include "support/profile.h"

namespace {

using namespace std::chrono_literals;

// The length is passed explicitly, so zero bytes inside a font or image do not cut the text short.
std::string asText(std::span<const uint8_t> data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// A failed read gives a marker text instead of stopping the test, so the comparison that follows
// fails and shows why.
std::string fileText(const std::string& path) {
    auto r = platform::ReadWholeFile(path);
    return r.ok() ? r.value : std::string("<unreadable>");
}

// GDI calls this once per matching font. The last parameter carries the address of the caller's
// bool, and returning 0 ends the enumeration at the first match.
int CALLBACK onFamily(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

// Asks GDI what this process can see, which includes fonts it registered privately. The face name
// field holds 32 wide characters, so a family name may have at most 31 plus its terminator.
bool familyListed(const wchar_t* family) {
    HDC dc = GetDC(nullptr);
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    wcscpy_s(lf.lfFaceName, family);
    bool found = false;
    EnumFontFamiliesExW(dc, &lf, onFamily, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, dc);
    return found;
}

TEST(DesktopResources, FontsAreWrittenEachTimeAndRegisteredForThisProcess) {
    testsupport::TempProfile profile;
    std::string regular = platform::JoinPath({engine::RootDir(), "fonts", "Vazirmatn-Regular.ttf"});
    std::string bold = platform::JoinPath({engine::RootDir(), "fonts", "Vazirmatn-Bold.ttf"});
    // With an installed copy the family would be listed whatever EnsureFonts did, and would still
    // be listed after the registrations are removed.
    ASSERT_FALSE(familyListed(L"Vazirmatn")) << "Vazirmatn is installed on this system";

    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(engine::EnsureFonts(), "Vazirmatn");
        EXPECT_EQ(fileText(regular), asText(engine::FontRegularResource())) << round;
        EXPECT_EQ(fileText(bold), asText(engine::FontBoldResource())) << round;
        EXPECT_TRUE(familyListed(L"Vazirmatn")) << round;
        // As when the launcher ends: the private registration goes (which only works for fonts
        // added with FR_PRIVATE), then the copies are deleted; the next start writes them again.
        EXPECT_TRUE(RemoveFontResourceExW(base::Widen(regular).c_str(), FR_PRIVATE, nullptr)) << round;
        EXPECT_TRUE(RemoveFontResourceExW(base::Widen(bold).c_str(), FR_PRIVATE, nullptr)) << round;
        EXPECT_FALSE(familyListed(L"Vazirmatn")) << round;
        testsupport::RemoveTree(engine::fontsDir());
        // The next round must start without the file, or matching contents there could be left
        // over from this one.
        ASSERT_FALSE(platform::PathExists(regular));
    }
}

TEST(DesktopResources, IconAndLogoAreWrittenAgainAfterDeletion) {
    testsupport::TempProfile profile;
    std::string icon = platform::JoinPath({engine::RootDir(), "icon.ico"});
    std::string logo = platform::JoinPath({engine::RootDir(), "uiassets", "logo.png"});
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(engine::EnsureIcon(), icon);
        EXPECT_EQ(fileText(icon), asText(engine::IconFileResource())) << round;
        EXPECT_EQ(engine::EnsureUIAsset("logo.png"), logo);
        EXPECT_EQ(fileText(logo), asText(engine::UIAssetResource("uiassets/logo.png"))) << round;
        // The result tests true on failure, so this asserts that the icon is really gone before
        // the next round.
        ASSERT_FALSE(platform::RemoveFile(icon));
        testsupport::RemoveTree(engine::uiAssetsDir());
        ASSERT_FALSE(platform::PathExists(logo));
    }
    // The loop ended with the logo deleted, so the file read below can come only from this call.
    engine::EnsureLogo();
    EXPECT_EQ(fileText(logo), asText(engine::UIAssetResource("uiassets/logo.png")));
}

// Gives an empty list both for an empty folder and for one that cannot be listed, so a caller
// expecting no names must check separately that the folder exists.
std::vector<std::string> listNames(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW fd;
    base::UniqueFindHandle h(FindFirstFileW(base::Widen(dir + "\\*").c_str(), &fd));
    if (!h)
        return names;
    // FindFirstFileW has already filled in the first entry, so it is handled before asking for the
    // next.
    do {
        std::wstring name = fd.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(base::Narrow(name));
    } while (FindNextFileW(h.get(), &fd));
    return names;
}

TEST(DesktopResources, UnknownAssetWritesNothing) {
    const char* names[] = {"missing.png", "Logo.png", "logo.png.bak", "", "..\\logo.png", "../uiassets/logo.png"};
    for (const char* name : names) {
        // A fresh profile for each name, so a file written for one cannot be blamed on another.
        testsupport::TempProfile profile;
        EXPECT_EQ(engine::EnsureUIAsset(name), "") << name;
        EXPECT_TRUE(platform::StatPath(engine::uiAssetsDir()).value_or(platform::FileInfo{}).isDir) << name;
        EXPECT_TRUE(listNames(engine::uiAssetsDir()).empty()) << name;
        // Catches a name that climbs out of the asset folder: "..\\logo.png" joined to uiassets
        // would land here, in the root.
        EXPECT_EQ(listNames(engine::RootDir()), std::vector<std::string>{"uiassets"}) << name;
    }
}

TEST(DesktopResources, ThemeModeIsRecorded) {
    testsupport::TempProfile profile;
    engine::SetThemeMode("dark");
    EXPECT_EQ(fileText(engine::ThemePath()), "dark");
    // The second call must replace the first value; appending would leave "darklight".
    engine::SetThemeMode("light");
    EXPECT_EQ(fileText(engine::ThemePath()), "light");
}

// A URL protocol "tavtest" whose handler is the recording program, for this test's life.
// Written to HKCU\Software\Classes (where Windows looks per user) and to HKEY_CLASSES_ROOT:
// Wine 8 does not merge the per-user classes into its HKEY_CLASSES_ROOT.
class RecordingProtocol {
public:
    // The path is quoted because it may contain spaces, and "%1", where the shell puts the URL, is
    // quoted so that the URL arrives as one argument.
    RecordingProtocol() {
        std::wstring command = L"\"" + base::Widen(testsupport::BinPath("url_recorder.exe")) + L"\" \"%1\"";
        // One working root is enough for ok(). register_ stands left of the || so that it runs for
        // both roots; the other way round, a success in the first would skip the second.
        for (auto [root, key] : keys())
            ok_ = register_(root, key, command) || ok_;
    }
    // Both keys are deleted whatever ok() says, which also clears a registration that stopped half
    // way.
    ~RecordingProtocol() {
        for (auto [root, key] : keys())
            RegDeleteTreeW(root, key.c_str());
    }
    bool ok() const { return ok_; }

private:
    static std::vector<std::pair<HKEY, std::wstring>> keys() {
        return {{HKEY_CURRENT_USER, L"Software\\Classes\\tavtest"}, {HKEY_CLASSES_ROOT, L"tavtest"}};
    }
    // The value named "URL Protocol" marks the class as a URL scheme; its presence counts, so its
    // data is empty.
    static bool register_(HKEY root, const std::wstring& key, const std::wstring& command) {
        return setValue(root, key, L"", L"URL:tavtest") && setValue(root, key, L"URL Protocol", L"") &&
               setValue(root, key + L"\\shell\\open\\command", L"", command);
    }
    static bool setValue(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
        base::UniqueHKey h;
        if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, h.put(), nullptr) !=
            ERROR_SUCCESS)
            return false;
        // The size is in bytes and includes the terminator: "URL:tavtest" has 11 characters, so
        // (11 + 1) * 2 = 24.
        return RegSetValueExW(h.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    bool ok_ = false;
};

// What the handler was given, or "<nothing>" when it did not run within the wait.
std::string waitForRecord(const std::string& path) {
    // A steady clock keeps the limit true if the system time changes. The first successful read
    // ends the wait.
    for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end;) {
        auto r = platform::ReadWholeFile(path);
        if (r.ok())
            return r.value;
        std::this_thread::sleep_for(50ms);
    }
    return "<nothing>";
}

TEST(DesktopResources, OpenURLHandsCmdMetacharactersToTheHandlerWhole) {
    testsupport::TempDir dir;
    RecordingProtocol protocol;
    ASSERT_TRUE(protocol.ok());
    // A file that a command smuggled past start would create.
    std::string smuggled = dir.path() + "\\smuggled.txt";
    // Only the double quote is expected to change, to %22. In the cases with echo, a cmd that took
    // & as a separator would run the rest as a command and create the smuggled file.
    struct Case {
        std::string url;
        std::string want;
    } cases[] = {
        {"tavtest://chat?text=%D8%B3%D9%84&source=x", "tavtest://chat?text=%D8%B3%D9%84&source=x"},
        {"tavtest://a?b=1&echo>" + smuggled, "tavtest://a?b=1&echo>" + smuggled},
        {"tavtest://a|b<c>d^e^^f&&g||h", "tavtest://a|b<c>d^e^^f&&g||h"},
        // Percent signs as links carry them, and the forms cmd treats specially. (A defined
        // variable between two percent signs cannot be tested here: Wine's cmd and start both
        // expand again what a substitution brought, where Windows' cmd expands once.)
        {"tavtest://v/%D8%B3%D9%84%%/%/%NOT_DEFINED_HERE%/%", "tavtest://v/%D8%B3%D9%84%%/%/%NOT_DEFINED_HERE%/%"},
        {"tavtest://q\"&echo>" + smuggled + "&\"", "tavtest://q%22&echo>" + smuggled + "&%22"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case has its own file, so a record from an earlier case is never read as this
        // one's.
        std::string record = dir.path() + "\\record" + std::to_string(++n) + ".txt";
        // Set before OpenURL because the handler learns the file's name from the environment it
        // inherits.
        testsupport::ScopedEnv out("TAVIK_URL_RECORD", record.c_str());
        engine::OpenURL(c.url);
        EXPECT_EQ(waitForRecord(record), c.want) << c.url;
    }
    EXPECT_FALSE(platform::PathExists(smuggled));
}

// A per-user AutoRun command of cmd for this test's life; the value that was there comes back.
class CmdAutoRun {
public:
    explicit CmdAutoRun(const std::wstring& command) {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                            key_.put(), nullptr) != ERROR_SUCCESS)
            return;
        DWORD type = 0, bytes = 0;
        // The first query gets only type and size; the second fills a buffer of that size.
        if (RegQueryValueExW(key_.get(), L"AutoRun", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS) {
            saved_.emplace(bytes / sizeof(wchar_t), L'\0');
            // Kept so that an expandable string is not put back as a plain one.
            savedType_ = type;
            RegQueryValueExW(key_.get(), L"AutoRun", nullptr, nullptr, reinterpret_cast<BYTE*>(saved_->data()), &bytes);
        }
        ok_ = RegSetValueExW(key_.get(), L"AutoRun", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                             static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    ~CmdAutoRun() {
        // Without an open key nothing was changed, so there is nothing to restore.
        if (!key_)
            return;
        // The saved text is the raw stored data, with any terminator it had, so no extra character
        // is added to the size as the constructor does. With no saved value, AutoRun did not exist
        // before and is deleted.
        if (saved_)
            RegSetValueExW(key_.get(), L"AutoRun", 0, savedType_, reinterpret_cast<const BYTE*>(saved_->data()),
                           static_cast<DWORD>(saved_->size() * sizeof(wchar_t)));
        else
            RegDeleteValueW(key_.get(), L"AutoRun");
    }
    bool ok() const { return ok_; }

private:
    static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Command Processor";
    base::UniqueHKey key_;
    std::optional<std::wstring> saved_;
    DWORD savedType_ = REG_SZ;
    bool ok_ = false;
};

// An AutoRun command in the registry (one that writes a file here; others print, change the
// folder or end cmd) does not run before the link is opened.
TEST(DesktopResources, OpenURLSkipsCmdAutoRun) {
    testsupport::TempDir dir;
    RecordingProtocol protocol;
    ASSERT_TRUE(protocol.ok());
    const std::string marker = dir.path() + "\\autorun.txt";
    // Declared after the folder, so the registry value is restored before the folder it writes to
    // is removed.
    CmdAutoRun autoRun(L"echo ran>\"" + base::Widen(marker) + L"\"");
    ASSERT_TRUE(autoRun.ok());
    (void)engine::runCapture("cmd", {"/C", "exit"});
    // Shows first that a plain cmd does run the command; otherwise a missing marker at the end
    // would prove nothing.
    if (!platform::PathExists(marker))
        GTEST_SKIP() << "this cmd runs no AutoRun command even without /D (Wine 8)";
    // Removes the trace of that trial, so a marker found later comes from opening the link.
    ASSERT_TRUE(DeleteFileW(base::Widen(marker).c_str()));

    std::string record = dir.path() + "\\record.txt";
    testsupport::ScopedEnv out("TAVIK_URL_RECORD", record.c_str());
    engine::OpenURL("tavtest://autorun?x=1");
    // Waiting for the record comes first: once the handler has run, cmd is past the point where
    // AutoRun would have run.
    EXPECT_EQ(waitForRecord(record), "tavtest://autorun?x=1");
    EXPECT_FALSE(platform::PathExists(marker));
}

// Where the AutoRun test cannot run: cmd reads its switches up to /C, and everything after it is
// the command, so /D counts only before /C.
TEST(DesktopResources, OpenURLCommandLineSkipsAutoRunBeforeTheCommand) {
    const std::wstring line = engine::openURLCommandLine(L"C:\\Windows\\System32\\cmd.exe");
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    // Copied out before LocalFree, which releases the array and its strings together.
    std::vector<std::wstring> args(argv, argv + argc);
    LocalFree(argv);
    // The empty argument is the window title for start, which would otherwise take a quoted link
    // as the title. The link appears only as a variable reference, never as text in the command
    // line.
    const std::vector<std::wstring> want = {L"C:\\Windows\\System32\\cmd.exe", L"/D", L"/C", L"start", L"",
                                            L"%TAVIKDESK_OPEN_URL%"};
    EXPECT_EQ(args, want) << base::Narrow(line);
}

TEST(DesktopResources, CmdSafeURLEncodesOnlyQuotesAndControls) {
    EXPECT_EQ(engine::cmdSafeURL("https://x/?a=1&b=%41|^<>!"), "https://x/?a=1&b=%41|^<>!");
    // Each control byte becomes a percent sign and two uppercase hex digits: CR is %0D, tab %09,
    // DEL %7F.
    EXPECT_EQ(engine::cmdSafeURL("a\"b\r\n\tc\x7f"), "a%22b%0D%0A%09c%7F");
    // UTF-8 bytes must pass unchanged. As a signed char 0xd8 is -40, so a plain "less than 0x20"
    // test would wrongly count it as a control.
    EXPECT_EQ(engine::cmdSafeURL("https://\xd8\xa7"), "https://\xd8\xa7");
}

}  // namespace
