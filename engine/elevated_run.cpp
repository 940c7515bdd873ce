// The elevated full-access run's three verbs, step by step. A failing step ends the run with its
// error (the exit code); steps that change something come after every check that can refuse.

#include <windows.h>
#include <objbase.h>

#include "base/utf.h"
#include "base/win_error.h"
#include "engine/elevated.h"
#include "engine/files.h"
#include "engine/paths.h"
#include "engine/secure_dirs.h"

namespace engine {
namespace {

// Processes left running from the copy by a stopped service get this long to end.
constexpr DWORD kEndCopyProcessesMs = 5000;

bool sameCommandLine(const std::string& a, const std::string& b) {
    std::wstring wa = base::Widen(a), wb = base::Widen(b);
    return wa.size() == wb.size() && CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                                                          static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

base::Error installOrUpdate(bool update) {
    // Everything that can refuse comes first: nothing changes for a bad password, a missing
    // engine or a run without the rights.
    auto password = ReadLauncherPassword();
    if (!password.ok())
        return password.error;
    auto source = launcherEngineSource();
    if (!source.ok())
        return source.error;
    auto service = EngineService::Connect(true);
    if (!service.ok())
        return service.error;
    auto status = service.value.status();
    if (!status.ok())
        return status.error;
    const std::string root = ProtectedRootDir();
    const std::string app = ProtectedAppDir();
    if (root.empty() || app.empty())
        return base::Error::WithCode(ERROR_PATH_NOT_FOUND, "Program Files is unknown");
    // Never backwards: an older launcher's run leaves a newer copy in place, whatever its verb.
    if (protectedCopyNewer(root, source.value.stamp))
        return base::Error::WithCode(ERROR_PRODUCT_VERSION, "a newer launcher's copy is installed");
    const std::string command = serviceCommandLine(app);
    const ServiceStatus& was = status.value;
    const bool runsTheCopy = was.exists && was.state == SERVICE_RUNNING && sameCommandLine(was.commandLine, command);

    if (!update && runsTheCopy && protectedCopyCurrent(root, source.value.stamp)) {
        // Running the current copy already: left running; its configuration and settings made sure of.
        if (auto err = EnsureServiceConfig(ServiceConfigDir(), password.value))
            return err;
        return service.value.configure(command);
    }
    const bool wasActive = was.exists && was.state != SERVICE_STOPPED;
    if (wasActive) {
        if (auto err = service.value.stop(kServiceWaitMs))
            return err;
    }
    endProcessesRunningFrom(app, kEndCopyProcessesMs);
    if (auto err = EnsureProtectedCopy(source.value, root)) {
        // The copy that was there is whole: the service runs on as it did.
        if (wasActive)
            (void)service.value.start(kServiceWaitMs);
        return err;
    }
    if (auto err = EnsureServiceConfig(ServiceConfigDir(), password.value))
        return err;
    if (auto err = service.value.configure(command))
        return err;
    return service.value.start(kServiceWaitMs);
}

// A folder of ours removed whole, unless it is not ours to remove.
base::Error removeTrustedTree(const std::string& path) {
    if (path.empty() || PathMissing(path))
        return base::NoError();
    {
        auto held = OpenTrustedDir(path);
        if (!held.ok())
            return held.error;
    }
    return RemoveTreeNoFollow(path);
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
    base::Error second = removeTrustedTree(config.empty() ? std::string() : DirName(config));
    (void)removeDesktopItems(desktopFolders());  // best effort, as it always was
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

}  // namespace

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
    base::Error err = verb == FullAccessVerb::Remove ? remove() : installOrUpdate(verb == FullAccessVerb::Update);
    DWORD code = fullAccessExitCode(err);
    report(err, code);
    return code;
}

}  // namespace engine
