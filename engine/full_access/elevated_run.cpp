// The elevated full-access run's three verbs, step by step. A failing step ends the run with its
// error (the exit code); steps that change something come after every check that can refuse.

#include <windows.h>
#include <objbase.h>

#include "base/handles.h"
#include "base/utf.h"
#include "base/win_error.h"
#include "engine/full_access/elevated.h"
#include "platform/files.h"
#include "engine/paths.h"
#include "engine/full_access/secure_dirs.h"

namespace engine {
namespace {

// Processes left running from the copy by a stopped service get this long to end.
constexpr DWORD kEndCopyProcessesMs = 5000;

base::Error installOrUpdate(bool update) {
    // Everything that can refuse comes first: nothing changes for a bad password, a missing
    // engine or a run without the rights.
    auto secret = ReadLauncherPassword();
    if (!secret.ok())
        return secret.error;
    auto source = launcherEngineSource();
    if (!source.ok())
        return source.error;
    const std::string root = ProtectedRootDir();
    if (root.empty())
        return base::Error::WithCode(ERROR_PATH_NOT_FOUND, "Program Files is unknown");
    // Never backwards: an older launcher's run leaves a newer copy in place, whatever its verb.
    if (protectedCopyNewer(root, source.value.stamp))
        return base::Error::WithCode(ERROR_PRODUCT_VERSION, "a newer launcher's copy is installed");
    InstallPlan plan;
    plan.source = source.value;
    plan.password = secret.value.password;
    plan.passwordMark = secret.value.passwordMark;
    plan.root = root;
    plan.configDir = ServiceConfigDir();
    plan.update = update;
    return InstallFullAccess(plan);
}

// A folder of ours removed whole, unless it is not ours to remove: deleted below the very handle
// that was checked, held until the delete.
base::Error removeTrustedTree(const std::string& path) {
    if (path.empty() || platform::PathMissing(path))
        return base::NoError();
    auto held = OpenTrustedDir(path);
    if (!held.ok())
        return held.error;
    return RemoveHeldTree(held.value);
}

base::Error remove() {
    auto service = EngineService::Connect(false);
    if (!service.ok())
        return service.error;
    // A service that does not stop keeps everything it runs from.
    if (auto err = service.value.stop(kServiceWaitMs))
        return err;
    if (auto err = service.value.remove())
        return err;
    endProcessesRunningFrom(ProtectedAppDir(), kEndCopyProcessesMs);
    base::Error first = removeTrustedTree(ProtectedRootDir());
    const std::string config = ServiceConfigDir();
    base::Error second = removeTrustedTree(config.empty() ? std::string() : platform::DirName(config));
    // The public Desktop only: the user's own is the unelevated launcher's to clean.
    (void)removeDesktopItems({publicDesktopFolder()});  // best effort, as it always was
    return first ? first : second;
}

// For whoever started the run with a console or a pipe (the tests): what failed.
void report(const base::Error& err, DWORD code) {
    HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
    if (!err || !out || out == INVALID_HANDLE_VALUE)
        return;
    std::string line = "TavikDesk --full-access: " + err.message() + " (" + std::to_string(code) + ")\n";
    DWORD written = 0;
    WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// The service's configuration locked to the plan's password, and a new password's mark beside the
// copy, with what both were before: a run that goes back to the copy it replaced puts them back
// too, so that copy starts with the password the launcher still shows.
class PasswordLock {
public:
    explicit PasswordLock(const InstallPlan& plan)
        : plan_(plan),
          configPath_(platform::JoinPath({plan.configDir, "TavikDesk.toml"})),
          markPath_(platform::JoinPath({plan.root, "password.mark"})) {}

    base::Error apply() {
        // Without what was there, nothing could be put back: the step fails before it changes anything.
        auto config = platform::ReadFileIfExists(configPath_);
        if (!config.ok())
            return config.error;
        auto mark = platform::ReadFileIfExists(markPath_);
        if (!mark.ok())
            return mark.error;
        configBefore_ = std::move(config.value);
        markBefore_ = std::move(mark.value);
        applied_ = true;
        if (auto err = EnsureServiceConfig(plan_.configDir, plan_.password))
            return err;
        if (plan_.passwordMark.empty())
            return base::NoError();
        // Right after the configuration: the launcher takes the new password once it finds the mark.
        auto root = EnsureTrustedDir(plan_.root, DirSecurity::ProgramFolder);
        if (!root.ok())
            return root.error;
        return platform::WriteFileAtomic(markPath_, plan_.passwordMark);
    }

    // Best effort, as the rest of a way back is.
    void undo() {
        if (!applied_)
            return;
        (void)(markBefore_ ? platform::WriteFileAtomic(markPath_, *markBefore_)
                           : (platform::PathMissing(markPath_) ? base::NoError() : platform::RemoveFile(markPath_)));
        (void)(configBefore_ ? platform::WriteFileAtomic(configPath_, *configBefore_)
                             : (platform::PathMissing(configPath_) ? base::NoError() : platform::RemoveFile(configPath_)));
    }

private:
    const InstallPlan& plan_;
    std::string configPath_, markPath_;
    std::optional<std::string> configBefore_, markBefore_;
    bool applied_ = false;
};

}  // namespace

base::Error InstallFullAccess(const InstallPlan& plan) {
    auto failAt = [&](InstallStep step) { return plan.failAt ? plan.failAt(step) : base::NoError(); };
    auto service = EngineService::Connect(true);
    if (!service.ok())
        return service.error;
    auto status = service.value.status();
    if (!status.ok())
        return status.error;
    const std::string app = platform::JoinPath({plan.root, "app"});
    const std::string command = serviceCommandLine(app);
    const ServiceStatus& was = status.value;
    const bool ours = was.exists && sameServiceCommand(was.commandLine, command);
    const bool wasActive = was.exists && was.state != SERVICE_STOPPED;

    if (!plan.update && ours && was.state == SERVICE_RUNNING && protectedCopyCurrent(plan.root, plan.source.stamp)) {
        // Running the current copy already: left running; its configuration and settings made sure of.
        PasswordLock locked(plan);
        base::Error err = failAt(InstallStep::Configuration);
        if (!err)
            err = locked.apply();
        if (!err)
            err = failAt(InstallStep::ServiceChange);
        if (!err)
            err = service.value.configure(command);
        if (err)
            locked.undo();
        return err;
    }
    if (was.exists && !ours) {
        // An older launcher's service runs a binary the user may swap while it is stopped: made
        // unable to start before anything can fail, and never started again as it was.
        if (auto err = service.value.disable())
            return err;
    }
    if (wasActive) {
        // A service that does not stop keeps running as it was (or, an older launcher's, disabled).
        if (auto err = service.value.stop(kServiceWaitMs))
            return err;
    }
    endProcessesRunningFrom(app, kEndCopyProcessesMs);

    CopySwap swap;
    PasswordLock locked(plan);
    // Back to what ran before: the old copy in place and running again when it ran, with the
    // password it held; no service where there was none; an older launcher's stays disabled.
    auto restore = [&](base::Error err) {
        locked.undo();
        if (swap.swapped()) {
            (void)service.value.stop(kServiceWaitMs);
            endProcessesRunningFrom(app, kEndCopyProcessesMs);
            if (auto back = swap.rollBack())
                return err.wrap("(the old copy could not be put back: " + back.message() + ") ");
        }
        if (!was.exists) {
            (void)service.value.stop(kServiceWaitMs);
            (void)service.value.remove();
        } else if (ours && wasActive) {
            (void)service.value.start(kServiceWaitMs);
        }
        return err;
    };
    base::Error err = failAt(InstallStep::Copy);
    if (!err)
        err = swap.run(plan.source, plan.root, [&] { return failAt(InstallStep::Swap); });
    if (err)
        return restore(err);
    if ((err = failAt(InstallStep::Configuration)) || (err = locked.apply()))
        return restore(err);
    if ((err = failAt(InstallStep::ServiceChange)) || (err = service.value.configure(command)))
        return restore(err);
    if ((err = failAt(InstallStep::Start)) || (err = service.value.start(kServiceWaitMs)))
        return restore(err);
    swap.commit();
    return base::NoError();
}

base::Result<base::UniqueHandle> TakeRunLock() {
    using R = base::Result<base::UniqueHandle>;
    auto sd = securityDescriptorFromSddl(runLockSddl());
    if (!sd.ok())
        return R::Fail(sd.error);
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.value.get(), FALSE};
    base::UniqueHandle mutex(CreateMutexW(&sa, FALSE, base::Widen(kRunLockName).c_str()));
    if (!mutex)
        return R::Fail(base::LastError("the elevated run's lock"));
    // Abandoned: a run that ended half way; what it left is this run's to make whole.
    DWORD w = WaitForSingleObject(mutex.get(), 0);
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED)
        return R::Fail(base::Error::WithCode(ERROR_BUSY, "another full-access run is under way"));
    return R::Ok(std::move(mutex));
}

DWORD fullAccessExitCode(const base::Error& err) {
    if (!err)
        return kFullAccessDone;
    DWORD code = err.code();
    if (code == ERROR_SUCCESS || code == STILL_ACTIVE)
        return ERROR_GEN_FAILURE;
    if (code == ERROR_CANCELLED)
        return ERROR_OPERATION_ABORTED;
    return code;
}

DWORD RunFullAccess(FullAccessVerb verb) {
    // Wine's own shell32 loads ole32 (and through it rpcrt4) for SHGetKnownFolderPath by a search
    // that begins beside the program, whatever SetDefaultDllDirectories says: from a Downloads
    // folder, a DLL planted there. Loaded first through our delay-load helper, ole32 and what it
    // needs come from System32 (Windows takes all three from its KnownDLLs anyway).
    CoTaskMemFree(nullptr);
    auto lock = TakeRunLock();
    base::Error err = !lock.ok()                      ? lock.error
                      : verb == FullAccessVerb::Remove ? remove()
                                                       : installOrUpdate(verb == FullAccessVerb::Update);
    if (lock.ok())
        ReleaseMutex(lock.value.get());
    DWORD code = fullAccessExitCode(err);
    report(err, code);
    return code;
}

}  // namespace engine
