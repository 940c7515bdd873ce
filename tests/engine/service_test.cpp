#include "engine/service.h"

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "base/utf.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/paths.h"
#include "engine/process.h"
#include "support/fake_ps_log.h"
#include "support/profile.h"
#include "testing/behaviour_helpers/scm_service.h"

namespace {

TEST(PowershellSingleQuoted, DoublesEveryQuoteInsideSingleQuotes) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"", "''"},
        {"C:\\Users\\Ali\\TavikDesk.exe", "'C:\\Users\\Ali\\TavikDesk.exe'"},
        {"C:\\Users\\O'Brien\\x.exe", "'C:\\Users\\O''Brien\\x.exe'"},
        {"''", "''''''"},
        {"$env:x \"y\" `z", "'$env:x \"y\" `z'"},  // nothing else is special inside single quotes
        {"C:\\کاربر\\x", "'C:\\کاربر\\x'"},
        {"D\u2019Arcy", "'D\u2019\u2019Arcy'"},
        {"\u2018\u201A\u201B'", "'\u2018\u2018\u201A\u201A\u201B\u201B'''"},
        {"\u201C\u2032\u02BC", "'\u201C\u2032\u02BC'"},  // double quote, prime, modifier letter: not quotes
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::powershellSingleQuoted(c.in), c.want) << c.in;
}

TEST(ServiceScripts, InstallScriptIsExactWithQuotedValues) {
    const char* want = R"ps($ErrorActionPreference = 'Stop'
$bin = 'C:\Users\O''Brien\AppData\Local\TavikDesk\app\TavikDesk.exe'
$name = 'TavikDesk'
$display = 'TavikDesk Service'
chcp 65001 | Out-Null
Write-Host 'Installing TavikDesk full-access service...'
$binPath = '\"' + $bin + '\" --service'
& sc.exe query $name | Out-Null
if ($LASTEXITCODE -ne 0) {
  $out = & sc.exe create $name binPath= $binPath start= auto DisplayName= $display 2>&1
  Write-Host $out
  if ($LASTEXITCODE -ne 0 -and $LASTEXITCODE -ne 1073) { throw "sc create failed: $LASTEXITCODE" }
}
sc.exe description $name "Tavik remote support service" | Out-Null
$state = & sc.exe query $name
if (-not ($state -match 'RUNNING')) {
  sc.exe config $name binPath= $binPath start= auto | Out-Null
  sc.exe start $name | Out-Host
} else {
  Write-Host 'TavikDesk service is already running; left it alone.'
}
Write-Host 'Done.'
Start-Sleep -Seconds 1
)ps";
    EXPECT_EQ(engine::installScript("C:\\Users\\O'Brien\\AppData\\Local\\TavikDesk\\app\\TavikDesk.exe"), want);
}

TEST(ServiceScripts, UninstallScriptIsExact) {
    const char* want = R"ps($ErrorActionPreference = 'Continue'
$name = 'TavikDesk'
chcp 65001 | Out-Null
Write-Host 'Removing TavikDesk full-access service...'
sc.exe stop $name | Out-Host
sc.exe delete $name | Out-Host
$desk = [Environment]::GetFolderPath('Desktop')
$cdesk = [Environment]::GetFolderPath('CommonDesktopDirectory')
Get-ChildItem $desk,$cdesk -Filter '*TavikDesk*' -ErrorAction SilentlyContinue | Where-Object { $_.Name -match 'Tray|Uninstall' } | Remove-Item -Force -ErrorAction SilentlyContinue
Write-Host 'Done.'
Start-Sleep -Seconds 1
)ps";
    EXPECT_EQ(engine::uninstallScript(), want);
}

std::string decodeBase64(const std::string& b64) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(b64.c_str(), DWORD(b64.size()), CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr))
        return "<invalid base64>";
    std::string bytes(size, '\0');
    CryptStringToBinaryA(b64.c_str(), DWORD(b64.size()), CRYPT_STRING_BASE64, reinterpret_cast<BYTE*>(bytes.data()),
                         &size, nullptr, nullptr);
    bytes.resize(size);
    return bytes;
}

TEST(EncodedCommand, IsBase64OfUtf16le) {
    // The form PowerShell's own documentation gives for "dir".
    EXPECT_EQ(engine::encodePowerShellCommand("dir"), "ZABpAHIA");
    // Every padding length, and text beyond ASCII, decoded by Windows' own Base64 reader.
    for (std::string script : {"a", "ab", "abc", "Write-Host 'موتور'\n", "x\u00e9\U0001F600\n"}) {
        std::wstring wide = base::Widen(script);
        std::string utf16le(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
        std::string encoded = engine::encodePowerShellCommand(script);
        EXPECT_EQ(encoded.size() % 4, 0u) << script;
        EXPECT_EQ(decodeBase64(encoded), utf16le) << script;
    }
}

TEST(ElevatedStartCommand, HandsTheScriptEncodedToAnElevatedPowerShell) {
    std::string script = engine::uninstallScript();
    EXPECT_EQ(engine::elevatedStartCommand(script),
              "Start-Process -FilePath powershell -Verb RunAs -Wait -WindowStyle Hidden -ArgumentList "
              "'-NoProfile','-ExecutionPolicy','Bypass','-WindowStyle','Hidden','-EncodedCommand','" +
                  engine::encodePowerShellCommand(script) + "'");
}

TEST(ElevatedStartCommand, InstallForALongProfilePathFitsTheCommandLineLimit) {
    // A MAX_PATH-long engine path; the outer command line holds the inner one.
    std::string path = "C:\\Users\\" + std::string(200, 'u') + "\\AppData\\Local\\TavikDesk\\app\\TavikDesk.exe";
    std::wstring line = engine::BuildCommandLine(
        L"C:\\windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe",
        {L"-NoProfile", L"-WindowStyle", L"Hidden", L"-Command",
         base::Widen(engine::elevatedStartCommand(engine::installScript(path)))});
    EXPECT_LT(line.size(), 32767u);
    std::printf("outer command line for a %zu-char engine path: %zu units\n", path.size(), line.size());
}

// sc.exe against the real Service Control Manager of the Wine prefix.
TEST(IsServiceInstalled, FollowsTheServiceControlManager) {
    behaviour::ServiceCleanup cleanup(L"TavikDesk");
    EXPECT_FALSE(engine::isServiceInstalled());
    ASSERT_TRUE(behaviour::CreateDemandService(L"TavikDesk", L"\"C:\\windows\\system32\\notepad.exe\" --service"));
    EXPECT_TRUE(engine::isServiceInstalled());  // stopped counts as installed
    EXPECT_TRUE(engine::IsInstalled());
    ASSERT_TRUE(behaviour::DeleteServiceNamed(L"TavikDesk"));
    EXPECT_FALSE(engine::IsInstalled());
}

// --- The elevated run, against the stand-in PowerShell ----------------------------------------

class ElevatedRun : public testing::Test {
protected:
    void SetUp() override {
        logPath_ = engine::JoinPath({logDir_.path(), "ps.log"});
        ASSERT_FALSE(behaviour::ServiceExists(L"TavikDesk"));
    }
    // The engine where EnginePath() says, under a profile folder whose name holds a quote.
    void deployDemoEngine(const std::string& user = "O'Brien") {
        std::string local = engine::JoinPath({profile_.dir(), user, "Local"});
        ASSERT_FALSE(engine::MkdirAll(local));
        quotedLocal_.reset();
        quotedLocal_ = std::make_unique<testsupport::ScopedEnv>("LOCALAPPDATA", local.c_str());
        std::string exe = engine::EnginePath();
        ASSERT_NE(exe.find(user), std::string::npos);
        ASSERT_FALSE(engine::MkdirAll(engine::DirName(exe)));
        ASSERT_TRUE(CopyFileW(base::Widen(engine::JoinPath({testsupport::DemoAppDir(), "TavikDesk.exe"})).c_str(),
                              base::Widen(exe).c_str(), FALSE));
    }
    std::vector<testsupport::FakePsInvocation> log() const { return testsupport::ReadFakePsLog(logPath_); }
    std::string legacyScript() const { return engine::JoinPath({engine::RootDir(), "elevate-task.ps1"}); }

    testsupport::TempProfile profile_;
    testsupport::TempDir logDir_;
    std::string logPath_;
    testsupport::ScopedEnv logEnv_{"TAVIK_FAKE_PS_LOG", nullptr};
    std::unique_ptr<testsupport::ScopedEnv> quotedLocal_;
    behaviour::ServiceCleanup cleanup_{L"TavikDesk"};
};

TEST_F(ElevatedRun, DeclinedPromptIsAnErrorAndChangesNothing) {
    testsupport::ScopedEnv logOn("TAVIK_FAKE_PS_LOG", logPath_.c_str());
    testsupport::ScopedEnv uac("TAVIK_FAKE_UAC", "decline");
    deployDemoEngine();
    // A script file left by an older launcher that was killed half-way.
    ASSERT_FALSE(engine::MkdirAll(engine::RootDir()));
    ASSERT_FALSE(engine::WriteWholeFile(legacyScript(), "Write-Host stale\n"));

    EXPECT_TRUE(engine::Install("pw123456").failed());
    EXPECT_FALSE(engine::PathExists(legacyScript()));
    EXPECT_FALSE(behaviour::ServiceExists(L"TavikDesk"));
    auto runs = log();
    ASSERT_EQ(runs.size(), 1u);  // the outer run only: nothing ran elevated
    EXPECT_FALSE(runs[0].elevated);
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-NoProfile", "-WindowStyle", "Hidden", "-Command",
                                                       engine::elevatedStartCommand(
                                                           engine::installScript(engine::EnginePath()))}));
}

TEST_F(ElevatedRun, InstallThenUninstallHandTheExactScriptsOver) {
    testsupport::ScopedEnv logOn("TAVIK_FAKE_PS_LOG", logPath_.c_str());
    deployDemoEngine();
    std::string exe = engine::EnginePath();

    EXPECT_FALSE(engine::Install("pw123456").failed());
    EXPECT_TRUE(behaviour::ServiceExists(L"TavikDesk"));
    EXPECT_TRUE(engine::IsInstalled());
    auto runs = log();
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_TRUE(runs[1].elevated);
    EXPECT_EQ(runs[1].script, engine::installScript(exe));
    EXPECT_NE(runs[1].script.find("$bin = '" + exe.substr(0, exe.find('\'')) + "''Brien"), std::string::npos);
    EXPECT_NE(runs[1].output.find("RUNNING"), std::string::npos) << runs[1].output;
    // The stand-in does not run the script, so the running-service test is checked as sent: sc's
    // output is an array of lines, on which -notmatch yields lines rather than a Boolean; the
    // condition must ask whether any line matches.
    std::string sent = runs[1].script;
    std::string query = "$state = & sc.exe query $name\n";
    size_t at = sent.find(query);
    ASSERT_NE(at, std::string::npos) << sent;
    at += query.size();
    EXPECT_EQ(sent.substr(at, sent.find('\n', at) - at), "if (-not ($state -match 'RUNNING')) {");

    EXPECT_FALSE(engine::Uninstall().failed());
    // Wine's SCM finishes a deletion once the stopped service's process has let go.
    for (int i = 0; i < 50 && engine::IsInstalled(); ++i)
        Sleep(100);
    EXPECT_FALSE(engine::IsInstalled());
    runs = log();
    ASSERT_EQ(runs.size(), 4u);
    ASSERT_TRUE(runs[3].elevated);
    EXPECT_EQ(runs[3].script, engine::uninstallScript());
    EXPECT_FALSE(engine::PathExists(legacyScript()));
}

// PowerShell's reading of the single-quoted literal that opens `text`: any of its five single
// quotes ends it, and two in a row stand for the second. The value and what follows the
// literal; nullopt when it does not end.
std::optional<std::pair<std::wstring, std::wstring>> powershellLiteral(const std::wstring& text) {
    auto quote = [](wchar_t c) { return c == L'\'' || (c >= 0x2018 && c <= 0x201B); };
    if (text.empty() || !quote(text[0]))
        return std::nullopt;
    std::wstring value;
    for (size_t i = 1; i < text.size(); ++i) {
        if (!quote(text[i]))
            value += text[i];
        else if (i + 1 < text.size() && quote(text[i + 1]))
            value += text[++i];
        else
            return std::make_pair(value, text.substr(i + 1));
    }
    return std::nullopt;
}

// A profile folder whose name holds one of PowerShell's typographic quotes reaches the elevated
// script as exactly that path: the literal neither ends early nor carries a statement in.
TEST_F(ElevatedRun, EveryKindOfSingleQuoteInThePathReachesTheScriptIntact) {
    testsupport::ScopedEnv logOn("TAVIK_FAKE_PS_LOG", logPath_.c_str());
    const char* users[] = {
        "O'Brien", "D\u2019Arcy", "\u2018Ali\u2018", "Low\u201Aquote", "Rev\u201Bquote",
        "x\u2019; New-Item injected; \u2019'\u2018\u201A\u201B",
    };
    for (const char* user : users) {
        SCOPED_TRACE(user);
        ASSERT_NO_FATAL_FAILURE(deployDemoEngine(user));
        const std::string exe = engine::EnginePath();
        (void)engine::RemoveFile(logPath_);

        ASSERT_FALSE(engine::Install("pw123456").failed());
        auto runs = log();
        ASSERT_EQ(runs.size(), 2u);
        ASSERT_TRUE(runs[1].elevated);
        std::wstring script = base::Widen(runs[1].script);
        size_t at = script.find(L"\n$bin = ");
        ASSERT_NE(at, std::wstring::npos);
        size_t begin = at + 8;
        std::wstring line = script.substr(begin, script.find(L'\n', begin) - begin);
        auto literal = powershellLiteral(line);
        ASSERT_TRUE(literal) << runs[1].script;
        EXPECT_EQ(base::Narrow(literal->first), exe);
        EXPECT_EQ(literal->second, L"") << "more than the literal on the line";
        // The stand-in PowerShell read it the same way and made the service with it.
        EXPECT_EQ(behaviour::ServiceBinaryPath(L"TavikDesk"), L"\"" + base::Widen(exe) + L"\" --service");
        ASSERT_TRUE(behaviour::DeleteServiceNamed(L"TavikDesk"));
    }
}

TEST_F(ElevatedRun, MissingEngineIsReportedWithoutAPrompt) {
    testsupport::ScopedEnv logOn("TAVIK_FAKE_PS_LOG", logPath_.c_str());
    base::Error err = engine::Install("pw123456");
    ASSERT_TRUE(err.failed());
    EXPECT_EQ(err.message(), "موتور TavikDesk پیدا نشد");
    EXPECT_TRUE(log().empty());
}

}  // namespace
