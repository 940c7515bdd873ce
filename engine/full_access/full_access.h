#pragma once
// Full access: the engine installed as a Windows service that runs a protected copy of it. The
// unelevated launcher asks for it by starting its own executable elevated with one fixed verb;
// the elevated run does the work through the Service Control Manager and ends with an exit code.
// This header is what both sides agree on.

#include <windows.h>

#include <array>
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
// declined; nor STILL_ACTIVE). Among them: ERROR_ACCESS_DENIED (not elevated, or the pipe's
// server is not the parent), ERROR_PIPE_NOT_CONNECTED (no pipe), ERROR_PIPE_BUSY, ERROR_TIMEOUT
// (the password did not come in time), ERROR_INVALID_PASSWORD, kFullAccessNoEmbeddedEngine and
// kFullAccessArchiveAltered (below), ERROR_REPARSE_POINT_ENCOUNTERED and ERROR_INVALID_OWNER (a refused folder),
// ERROR_SERVICE_REQUEST_TIMEOUT (the service did not stop or start in time), ERROR_BUSY (another
// elevated run is under way: runs go one at a time, and this one changed nothing).
inline constexpr DWORD kFullAccessDone = 0;
// One of those codes, which MinGW's headers lack (also defined, the same, in secure_dirs.h).
#ifndef ERROR_REPARSE_POINT_ENCOUNTERED
#define ERROR_REPARSE_POINT_ENCOUNTERED 4395L
#endif
// A build without an embedded engine archive (one that ships the engine as a sidecar app folder):
// full access is not offered from it, as the service, run by SYSTEM, would take its program from a
// folder whoever can change it could swap. ERROR_RESOURCE_NAME_NOT_FOUND (1814): the image holds no
// engine archive. No other step of the run gives this code.
inline constexpr DWORD kFullAccessNoEmbeddedEngine = ERROR_RESOURCE_NAME_NOT_FOUND;
// The embedded archive is not the one the build digested (its SHA-256, in the image beside it,
// differs): nothing is installed from it. ERROR_INVALID_IMAGE_HASH (577; MinGW's winerror.h lacks
// the name).
inline constexpr DWORD kFullAccessArchiveAltered = 577;

// The support password reaches the elevated run (install and update; remove takes none) through
// this pipe, served by the launcher that started it (its parent process):
// "\\.\pipe\TavikDesk.FullAccess.<launcher pid>". The launcher creates it before the elevated
// start (one instance, FILE_FLAG_FIRST_PIPE_INSTANCE, outbound, byte mode, remote clients
// rejected, a descriptor that lets only SYSTEM and Administrators open it: passwordPipeSddl),
// writes the password's UTF-8 bytes (and, for a new password, "\n" and its change mark) once the
// elevated run has connected and then closes
// its handle (not DisconnectNamedPipe, which drops what is not read yet). The elevated side waits
// a bounded time to connect, takes the password only from a server whose process id is its
// parent's, connects at identification level (the server cannot act as the elevated run), and
// reads at most kFullAccessPasswordMax bytes until the end closes, within a bounded time.
std::string FullAccessPipeName(DWORD launcherPid);
// As many bytes as the longest password the rule allows (kMaxPasswordLength, password.h).
inline constexpr size_t kFullAccessPasswordMax = 256;
// A change mark: kPasswordMarkLength lower-case hex digits, random, made with a new password. The
// elevated run that locks the service's configuration to that password leaves the mark beside the
// protected copy (ProtectedPasswordMarkPath), where the unelevated launcher can read it but not
// write it: whether the service holds a new password is told by the mark, never by the password.
inline constexpr size_t kPasswordMarkLength = 32;
bool isPasswordMark(std::string_view text);

// Where the protected copy and the service's own configuration live. Known folders, never the
// environment: an elevated run may have another user's environment, and the user's own may say
// anything. "" when Windows cannot tell.
std::string ProtectedRootDir();   // %ProgramFiles%\TavikDesk
std::string ProtectedAppDir();    // %ProgramFiles%\TavikDesk\app
std::string ProtectedStampPath(); // %ProgramFiles%\TavikDesk\app.stamp: the copy's deployment stamp
std::string ProtectedPasswordMarkPath(); // %ProgramFiles%\TavikDesk\password.mark: the last change's mark
// What the elevated run writes to ProtectedStampPath for this launcher's engine: the text app.stamp
// holds for the embedded archive (embeddedAppStamp), or, in a build that ships the engine as a
// sidecar app folder (which installs nothing: kFullAccessNoEmbeddedEngine), LauncherVersion and
// ":sidecar". A copy whose stamp (trimmed) differs is an
// older engine than this launcher's. (Defined with the elevated run's copy, elevated_copy.cpp.)
std::string FullAccessCopyStamp();
// A launcher version, digits.digits.digits; nullopt for any other text.
using LauncherVersionNumber = std::array<unsigned long, 3>;
std::optional<LauncherVersionNumber> ParseLauncherVersion(std::string_view text);
// How a copy's stamp ("1.0.7:81234567", or "1.0.7:sidecar", trimmed) stands to this launcher's:
// its version compared numerically with ours. Unknown when either version does not read.
enum class CopyAge { Older, SameVersion, Newer, Unknown };
CopyAge CompareCopyStamp(std::string_view copyStamp, std::string_view ownStamp);

// %SystemRoot%\ServiceProfiles\LocalService\AppData\Roaming\TavikDesk\config: where the engine
// running as a service reads its configuration.
std::string ServiceConfigDir();

}  // namespace engine
