// Threading: runElevatedScript blocks its caller for as long as the UAC prompt and the elevated
// script take; the window calls Install and Uninstall from a task of their own.

#include "engine/service.h"

#include <windows.h>

#include <array>

#include "base/handles.h"
#include "base/utf.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/paths.h"
#include "engine/process.h"

namespace engine {
namespace {

// One line each; "%s" marks where the quoted value goes.
constexpr std::string_view kInstallScriptLines[] = {
    R"ps($ErrorActionPreference = 'Stop')ps",
    R"ps($bin = %s)ps",
    R"ps($name = %s)ps",
    R"ps($display = %s)ps",
    R"ps(chcp 65001 | Out-Null)ps",
    R"ps(Write-Host 'Installing TavikDesk full-access service...')ps",
    R"ps($binPath = '\"' + $bin + '\" --service')ps",
    R"ps(& sc.exe query $name | Out-Null)ps",
    R"ps(if ($LASTEXITCODE -ne 0) {)ps",
    R"ps(  $out = & sc.exe create $name binPath= $binPath start= auto DisplayName= $display 2>&1)ps",
    R"ps(  Write-Host $out)ps",
    R"ps(  if ($LASTEXITCODE -ne 0 -and $LASTEXITCODE -ne 1073) { throw "sc create failed: $LASTEXITCODE" })ps",
    R"ps(})ps",
    R"ps(sc.exe description $name "Tavik remote support service" | Out-Null)ps",
    R"ps($state = & sc.exe query $name)ps",
    // sc's output is an array of lines, and on an array -notmatch yields the lines without
    // RUNNING (always some) rather than a Boolean: test whether any line matches instead.
    R"ps(if (-not ($state -match 'RUNNING')) {)ps",
    R"ps(  sc.exe config $name binPath= $binPath start= auto | Out-Null)ps",
    R"ps(  sc.exe start $name | Out-Host)ps",
    R"ps(} else {)ps",
    R"ps(  Write-Host 'TavikDesk service is already running; left it alone.')ps",
    R"ps(})ps",
    R"ps(Write-Host 'Done.')ps",
    R"ps(Start-Sleep -Seconds 1)ps",
};
constexpr std::string_view kUninstallScriptLines[] = {
    R"ps($ErrorActionPreference = 'Continue')ps",
    R"ps($name = %s)ps",
    R"ps(chcp 65001 | Out-Null)ps",
    R"ps(Write-Host 'Removing TavikDesk full-access service...')ps",
    R"ps(sc.exe stop $name | Out-Host)ps",
    R"ps(sc.exe delete $name | Out-Host)ps",
    R"ps($desk = [Environment]::GetFolderPath('Desktop'))ps",
    R"ps($cdesk = [Environment]::GetFolderPath('CommonDesktopDirectory'))ps",
    R"ps(Get-ChildItem $desk,$cdesk -Filter '*TavikDesk*' -ErrorAction SilentlyContinue | Where-Object { $_.Name -match 'Tray|Uninstall' } | Remove-Item -Force -ErrorAction SilentlyContinue)ps",
    R"ps(Write-Host 'Done.')ps",
    R"ps(Start-Sleep -Seconds 1)ps",
};

std::string fillScript(const std::string_view* lines, size_t count, std::initializer_list<std::string> values) {
    auto value = values.begin();
    std::string script;
    for (size_t i = 0; i < count; ++i) {
        std::string_view line = lines[i];
        size_t at = line.find("%s");
        if (at != std::string_view::npos && value != values.end()) {
            script.append(line.substr(0, at));
            script.append(*value++);
            script.append(line.substr(at + 2));
        } else {
            script.append(line);
        }
        script.push_back('\n');
    }
    return script;
}

std::string base64(const unsigned char* data, size_t size) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        uint32_t n = uint32_t(data[i]) << 16;
        if (i + 1 < size)
            n |= uint32_t(data[i + 1]) << 8;
        if (i + 2 < size)
            n |= data[i + 2];
        out.push_back(kDigits[(n >> 18) & 63]);
        out.push_back(kDigits[(n >> 12) & 63]);
        out.push_back(i + 1 < size ? kDigits[(n >> 6) & 63] : '=');
        out.push_back(i + 2 < size ? kDigits[n & 63] : '=');
    }
    return out;
}

struct ScHandleTraits {
    static SC_HANDLE invalid() noexcept { return nullptr; }
    static void close(SC_HANDLE h) noexcept { CloseServiceHandle(h); }
};

// Older launchers ran the script from this file; we no longer write it, but one left by a run
// that was killed half-way must not linger in the profile.
std::string legacyScriptPath() { return JoinPath({RootDir(), "elevate-task.ps1"}); }

}  // namespace

std::string powershellSingleQuoted(std::string_view text) {
    // PowerShell ends (and, doubled, escapes) a single-quoted string at any of five quote
    // characters, not only the ASCII one: a profile folder such as "D’Arcy" must not end the
    // literal early in a script that runs elevated.
    static constexpr std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
    std::string out = "'";
    for (size_t i = 0; i < text.size();) {
        size_t len = 1;
        for (std::string_view q : kQuotes) {
            if (text.substr(i, q.size()) == q) {
                out.append(q);  // doubled below
                len = q.size();
                break;
            }
        }
        out.append(text.substr(i, len));
        i += len;
    }
    out.push_back('\'');
    return out;
}

std::string installScript(std::string_view enginePath) {
    return fillScript(kInstallScriptLines, std::size(kInstallScriptLines),
                      {powershellSingleQuoted(enginePath), powershellSingleQuoted(ServiceName),
                       powershellSingleQuoted(ServiceDisplayName)});
}

std::string uninstallScript() {
    return fillScript(kUninstallScriptLines, std::size(kUninstallScriptLines), {powershellSingleQuoted(ServiceName)});
}

std::string encodePowerShellCommand(std::string_view script) {
    std::wstring wide = base::Widen(script);
    // wchar_t is UTF-16LE on Windows: its bytes are what -EncodedCommand decodes.
    return base64(reinterpret_cast<const unsigned char*>(wide.data()), wide.size() * sizeof(wchar_t));
}

std::string elevatedStartCommand(std::string_view script) {
    return "Start-Process -FilePath powershell -Verb RunAs -Wait -WindowStyle Hidden -ArgumentList "
           "'-NoProfile','-ExecutionPolicy','Bypass','-WindowStyle','Hidden','-EncodedCommand'," +
           powershellSingleQuoted(encodePowerShellCommand(script));
}

bool isServiceInstalled() {
    // Asked of the Service Control Manager itself, not of sc.exe (a child process costs as much as
    // a window under Wine): the service exists exactly when "sc query" would succeed and name
    // it, that is when it opens for a status query and answers one.
    base::UniqueAny<SC_HANDLE, ScHandleTraits> scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm)
        return false;
    std::wstring name = base::Widen(ServiceName);
    base::UniqueAny<SC_HANDLE, ScHandleTraits> service(OpenServiceW(scm.get(), name.c_str(), SERVICE_QUERY_STATUS));
    if (!service)
        return false;
    SERVICE_STATUS status{};
    return QueryServiceStatus(service.get(), &status) != FALSE;
}

bool IsInstalled() { return isServiceInstalled(); }

base::Error runElevatedScript(std::string_view script) {
    // The script travels on the elevated PowerShell's command line, not through a file in the
    // user-writable profile, which any unelevated program could swap before the elevated one
    // reads it. The outer command line holds the inner one plus the Start-Process wrapper, so
    // a script too long for Windows' 32767-unit limit fails at CreateProcess, never truncated.
    (void)RemoveFile(legacyScriptPath());  // best effort
    // The one wait without a bound: a person may take any time at the UAC prompt.
    RunLimits limits;
    limits.timeout = std::chrono::milliseconds(0);
    RunOutput run = runCaptureWith("powershell",
                                   {"-NoProfile", "-WindowStyle", "Hidden", "-Command", elevatedStartCommand(script)},
                                   limits);
    return run.error;
}

base::Error Install(const std::string& password) {
    (void)ApplyLockedConfig(password, true);
    std::string enginePath = EnginePath();
    if (!PathExists(enginePath))
        return base::Error::Msg("موتور TavikDesk پیدا نشد");
    return runElevatedScript(installScript(enginePath));
}

base::Error Uninstall() { return runElevatedScript(uninstallScript()); }

}  // namespace engine
