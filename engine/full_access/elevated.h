#pragma once
// The elevated full-access run: what `TavikDesk.exe --full-access install|update|remove` does once
// Windows has started it elevated. It shows nothing, never hands over to a running launcher, takes
// nothing from the unelevated side but the verb and (through the pipe of full_access.h) the
// support password, reads no environment variable, and ends with the exit code of full_access.h.
//
//   install  the protected copy made (or kept, when the service already runs it and it is
//            current), the service's locked configuration written, the service created or
//            repaired and started
//   update   the service stopped, the copy replaced, the configuration written again, the service
//            configured and started
//   remove   the service stopped and deleted, the copy, the service's configuration and the
//            matching desktop items deleted
//
// The pieces below are declared for the tests.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/handles.h"
#include "base/result.h"
#include "engine/full_access/full_access.h"
#include "engine/full_access/service_state.h"

namespace engine {

// Runs the verb; the process's exit code.
DWORD RunFullAccess(FullAccessVerb verb);

// The exit code for a step's outcome: 0 for none, else the error's Win32 code (ERROR_GEN_FAILURE
// for an error without one); ERROR_CANCELLED and STILL_ACTIVE, which the asking side reads as
// "declined" and "still running", become ERROR_OPERATION_ABORTED and ERROR_GEN_FAILURE.
DWORD fullAccessExitCode(const base::Error& err);

// --- The password ---

inline constexpr DWORD kPipeConnectWaitMs = 5000;
inline constexpr DWORD kPipeReadWaitMs = 10000;

// The process that started this one (for an elevated start, the launcher that asked); 0 when it
// cannot be told.
DWORD parentProcessId();
// What the launcher sends: the support password and, for a new one, its change mark ("" else).
struct LauncherSecret {
    std::string password;
    std::string passwordMark;
};
// The support password from the launcher that started this process, through its pipe.
base::Result<LauncherSecret> ReadLauncherPassword();
// The same from a named pipe that only `serverPid` may serve; the error codes of full_access.h.
base::Result<LauncherSecret> readPasswordFromPipe(const std::string& pipeName, DWORD serverPid, DWORD connectWaitMs,
                                                  DWORD readWaitMs);
// The password, trimmed as a password file is, when it follows the one password rule
// (IsUsablePassword, password.h); ERROR_INVALID_PASSWORD otherwise.
base::Result<std::string> validFullAccessPassword(std::string_view bytes);
// The pipe's bytes: a valid password, then optionally "\n" and a change mark (isPasswordMark); a
// password cannot hold a line break, so the first one ends it. ERROR_INVALID_PASSWORD otherwise.
base::Result<LauncherSecret> parseLauncherSecret(std::string_view bytes);

// --- The protected copy ---

// Where the copy comes from: the launcher's embedded engine archive, never a folder (a sidecar
// beside the launcher is whatever whoever can change that folder put there).
struct EngineSource {
    std::span<const uint8_t> archive;  // into `bytes`
    std::string stamp;                 // what the copy's stamp says afterwards
    // The archive's bytes in this process's own memory, read once from the image: what was
    // checked against the digest is what is extracted, whatever happens to the image's file.
    std::shared_ptr<const std::vector<uint8_t>> bytes;
};
// The archive when it is one (kDeploySizeThreshold) and its SHA-256 is `sha256`;
// kFullAccessNoEmbeddedEngine when it is none (a sidecar build), kFullAccessArchiveAltered when
// the digest differs.
base::Result<EngineSource> findEngineSource(std::span<const uint8_t> archive, std::string_view sha256);
// The launcher's own: the embedded archive and the digest the build put beside it.
base::Result<EngineSource> launcherEngineSource();

// Names inside the protected root folder.
inline constexpr std::string_view kCopyStagingName = "app.new";
inline constexpr std::string_view kCopyOldName = "app.old";

// Makes <root>\app from the source and commits it (CopySwap, then commit): extracted into <root>\app.new first, checked to
// look complete, then swapped in (the old app renamed aside, the new one renamed in, the old one
// deleted), and the stamp written to <root>\app.stamp. The root folder (created under its parent
// when missing) gets DirSecurity::ProgramFolder; it, app and the staging folder are refused when
// they are reparse points or not trusted (secure_dirs.h). A failure leaves the app folder that was
// there, whole.
base::Error EnsureProtectedCopy(const EngineSource& source, const std::string& root);
// The replacement of <root>\app, undone until committed. A run cut between the two renames leaves
// app.old and no app: the next one puts app.old back first. The old copy is kept as app.old until
// the service runs the new one (commit), so every failure before that can roll back to it.
class CopySwap {
public:
    // Stages the source in app.new, checks it, swaps it in and writes the stamp. On failure the
    // copy that was there stands as it was. `beforeSwap` (tests) may fail the step between the
    // two renames, once the old copy is aside.
    base::Error run(const EngineSource& source, const std::string& root,
                    const std::function<base::Error()>& beforeSwap = {});
    // The old copy and its stamp back (none where there was none); nothing when not swapped.
    base::Error rollBack();
    // The old copy deleted (best effort: a file still held goes with the next run).
    void commit();
    bool swapped() const { return swapped_; }

private:
    std::string root_;
    bool swapped_ = false;
    bool hadCopy_ = false;
    std::optional<std::string> oldStamp_;
};

// Whether <root>\app looks complete and <root>\app.stamp says `stamp`.
bool protectedCopyCurrent(const std::string& root, const std::string& stamp);
// Whether <root>\app.stamp is that of a newer launcher than `stamp`'s (CompareCopyStamp).
bool protectedCopyNewer(const std::string& root, const std::string& stamp);
// Ends the processes whose image lies in `appDir` (the copy's engine and its children, left
// running by a stopped service) and waits for them within `waitMs`. Best effort.
void endProcessesRunningFrom(const std::string& appDir, DWORD waitMs);

// --- The service's configuration ---

// <configDir> and the folder above it made (when missing) with DirSecurity::ServiceConfig,
// checked and held, and the three locked files written in it with the password.
base::Error EnsureServiceConfig(const std::string& configDir, const std::string& password);

// --- The service ---

inline constexpr std::string_view kServiceDescription = "Tavik remote support service";
inline constexpr DWORD kServiceWaitMs = 30000;

struct ServiceStatus {
    bool exists = false;
    DWORD state = 0;  // SERVICE_STOPPED, SERVICE_RUNNING, ...
    DWORD processId = 0;
    std::string commandLine;
};

// The engine's service ("TavikDesk") through the Service Control Manager.
class EngineService {
public:
    // Connected to the Service Control Manager, allowed to create services when asked.
    static base::Result<EngineService> Connect(bool create);
    base::Result<ServiceStatus> status() const;
    // Stops the service when it runs and waits, within waitMs, for STOPPED and for its process to
    // end: ERROR_SERVICE_REQUEST_TIMEOUT past that. No service is a stopped one.
    base::Error stop(DWORD waitMs) const;
    // Creates the service, or sets the command line, start type, type and display name of the one
    // there; then the description.
    base::Error configure(const std::string& commandLine) const;
    // Starts it and waits for RUNNING within waitMs.
    base::Error start(DWORD waitMs) const;
    // Deletes it (the Service Control Manager finishes once every handle is closed); no service is
    // success.
    base::Error remove() const;
    // Sets it to start never: an older launcher's service, whose binary the user may change, can
    // then not be started by anyone while this run works.
    base::Error disable() const;

private:
    UniqueServiceHandle scm_;
};

// --- The run's sequence ---

// The steps of an install or update that come after something has changed, each failed by a
// test through InstallPlan::failAt.
enum class InstallStep { Copy, Swap, Configuration, ServiceChange, Start };

struct InstallPlan {
    EngineSource source;
    std::string password;
    std::string passwordMark;  // "" unless the password is a new one (full_access.h)
    std::string root;       // ProtectedRootDir()
    std::string configDir;  // ServiceConfigDir()
    bool update = false;
    // Asked before each step (tests only); an error fails the step.
    std::function<base::Error(InstallStep)> failAt;
};

// An install or update. Afterwards the service runs the new copy, or, after any failure, the copy
// it ran before (restarted when it was running), or none where none ran: a service this run
// created is deleted, and an older launcher's service (one whose binary lies outside the
// protected copy) is left disabled and stopped, never started again.
base::Error InstallFullAccess(const InstallPlan& plan);

// One elevated run at a time, machine-wide: a global mutex that only SYSTEM and Administrators
// may open, held for the whole run. ERROR_BUSY when another run holds it.
inline constexpr std::string_view kRunLockName = "Global\\TavikDesk.FullAccess.Run";
base::Result<base::UniqueHandle> TakeRunLock();

// --- The desktop items removal deletes ---

// A name that contains "TavikDesk" and "Tray" or "Uninstall", in any case.
bool isDesktopItemName(std::string_view name);
// Deletes the plain files of those names in each folder (DeleteMatchingPlainFiles). Best effort;
// the paths deleted.
std::vector<std::string> removeDesktopItems(const std::vector<std::string>& folders);
// The public Desktop, which the elevated removal cleans; the user's own, which the unelevated
// launcher cleans (RemoveUserDesktopItems, service.h). As the shell reports them; "" when it cannot.
std::string publicDesktopFolder();
std::string userDesktopFolder();

}  // namespace engine
