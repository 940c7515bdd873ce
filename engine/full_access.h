#pragma once
// Full access: the engine installed as a Windows service that runs a protected copy of it. The
// unelevated launcher asks for it by starting its own executable elevated with one fixed verb;
// the elevated run does the work through the Service Control Manager and ends with an exit code.
// This header is what both sides agree on.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace engine {

// The elevated run's command line: exactly kFullAccessSwitch and one verb, nothing else.
inline constexpr std::string_view kFullAccessSwitch = "--full-access";
enum class FullAccessVerb { Install, Update, Remove };
std::string_view FullAccessVerbName(FullAccessVerb verb);
// The verb of a command line's arguments (program name left out); nothing unless they are
// exactly the switch and a known verb.
std::optional<FullAccessVerb> ParseFullAccessArgs(int argc, const wchar_t* const* argv);

// Exit codes of the elevated run: 0 when done, otherwise the Win32 error code of the step that
// failed (never ERROR_CANCELLED, which only the elevated start itself gives: the prompt was
// declined).
inline constexpr DWORD kFullAccessDone = 0;

// The support password reaches the elevated run through this pipe, served by the launcher that
// started it (its parent process): "\\.\pipe\TavikDesk.FullAccess.<launcher pid>". The elevated
// side takes it only from a server whose process id is its parent's, reads at most
// kFullAccessPasswordMax bytes (UTF-8, no terminator) until the launcher closes its end.
std::string FullAccessPipeName(DWORD launcherPid);
inline constexpr size_t kFullAccessPasswordMax = 256;

// Where the protected copy and the service's own configuration live. Known folders, never the
// environment: an elevated run may have another user's environment, and the user's own may say
// anything. "" when Windows cannot tell.
std::string ProtectedRootDir();   // %ProgramFiles%\TavikDesk
std::string ProtectedAppDir();    // %ProgramFiles%\TavikDesk\app
std::string ProtectedStampPath(); // %ProgramFiles%\TavikDesk\app.stamp: the copy's deployment stamp
// %SystemRoot%\ServiceProfiles\LocalService\AppData\Roaming\TavikDesk\config: where the engine
// running as a service reads its configuration.
std::string ServiceConfigDir();

}  // namespace engine
