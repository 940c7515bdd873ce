/*
 * Gives tests of the full access mode a controlled machine state and a way to run the program in
 * it. RunElevated starts the program with its output sent to a file and polls it until it ends or
 * the limit passes; the password variant first sets up a pipe and then goes the same way.
 * RedirectedDesktops points the two desktop registry values at temporary folders for its lifetime,
 * and ClearFullAccessState removes what earlier runs left behind. The cleanup shares
 * removeNoFollow, so a link inside a tree does not lead it to files elsewhere.
 */
#include "support/full_access_env.h"

#include <algorithm>
#include <functional>

#include "base/handles.h"
#include "base/utf.h"
#include "drive/files.h"
#include "drive/processes.h"
#include "engine/full_access/elevated.h"
#include "engine/full_access/full_access.h"
#include "engine/paths.h"
#include "support/launcher_process.h"
#include "support/profile.h"
#include "support/unix_host.h"
#include "testing/behaviour_helpers/scm_service.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

constexpr wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// An empty result stands for a value that is not there; writeValue takes the same form and deletes
// the value, so an absent value can be restored as absent.
std::optional<std::wstring> readValue(HKEY root, const wchar_t* name) {
    base::UniqueHKey key;
    if (RegOpenKeyExW(root, kShellFolders, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    wchar_t buf[2048];
    DWORD size = sizeof buf, type = 0;
    if (RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The stored size normally counts the closing NUL, and going through c_str() drops it: four
    // characters are stored as 10 bytes, which gives 5 units here and 4 in the result.
    return std::wstring(buf, size / sizeof(wchar_t)).c_str();
}

void writeValue(HKEY root, const wchar_t* name, const std::optional<std::wstring>& value) {
    base::UniqueHKey key;
    if (RegCreateKeyExW(root, kShellFolders, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) !=
        ERROR_SUCCESS)
        return;
    if (!value) {
        RegDeleteValueW(key.get(), name);
        return;
    }
    // The size is in bytes and includes the closing NUL, as the registry expects for string types.
    RegSetValueExW(key.get(), name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                   static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
}

std::string makeDir(const std::string& name) {
    wchar_t tmp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH, tmp);
    // The process ID keeps test programs running side by side apart. IDs are reused, so a folder
    // of the same name may remain from an earlier run and is removed first.
    std::string dir = platform::JoinPath({base::Narrow(tmp), name + std::to_string(GetCurrentProcessId())});
    drive::RemoveTree(dir);
    CreateDirectoryW(base::Widen(dir).c_str(), nullptr);
    return dir;
}

bool isLink(const std::string& path) {
    DWORD a = GetFileAttributesW(base::Widen(path).c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first comparison a missing path
    // would look like a link.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A tree removed without following a link in it: links are unlinked on the Unix side.
void removeNoFollow(const std::string& path) {
    if (GetFileAttributesW(base::Widen(path).c_str()) == INVALID_FILE_ATTRIBUTES)
        return;
    if (isLink(path)) {
        std::string unixPath = UnixPath(path);
        // The file is removed from the Unix side, and the Windows view may lag behind, so the
        // function waits up to 10 s for the name to vanish here too.
        if (!unixPath.empty() && RunUnix("rm", {"-f", unixPath}))
            WaitFor([&] { return GetFileAttributesW(base::Widen(path).c_str()) == INVALID_FILE_ATTRIBUTES; }, 10s);
        return;
    }
    // Goes down the tree to deal with links at any depth before RemoveTree runs on their parent;
    // plain files are left to RemoveTree.
    for (const auto& name : drive::ListDir(path)) {
        std::string child = path + "\\" + name;
        if (isLink(child) || drive::IsDirectory(child))
            removeNoFollow(child);
    }
    drive::RemoveTree(path);
}

}  // namespace

// The result tells three endings apart: `started` false when the process could not be created,
// with the reason in `output`; `started` without `finished` when the limit passed and it was
// killed; both true when it ended by itself, and only then is the exit code filled in.
ElevatedRun RunElevated(const std::string& verb, const std::string& exe, const std::function<void(DWORD)>& whileRunning,
                        std::chrono::milliseconds limit) {
    ElevatedRun run;
    const std::string program = exe.empty() ? BinPath("TavikDesk.exe") : exe;
    // Declared before the output handle, so on an early return the handle closes first and the
    // folder can then be deleted.
    TempDir outDir;
    const std::string outPath = outDir.path() + "\\stderr.txt";
    // The handle must be inheritable, and CreateProcessW must be told to inherit, or the child
    // could not write to the file.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    base::UniqueFile out(CreateFileW(base::Widen(outPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Kept in a modifiable string because CreateProcessW may write into the command line buffer.
    std::wstring cmd = drive::CommandLine(program, {"--full-access", verb});
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = out.get();
    si.hStdError = out.get();
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(base::Widen(program).c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi)) {
        run.output = "(CreateProcess failed: " + std::to_string(GetLastError()) + ")";
        return run;
    }
    base::UniqueHandle process(pi.hProcess);
    CloseHandle(pi.hThread);
    // Closes only this process's copy; the child keeps the one it inherited.
    out.reset();
    run.started = true;
    run.pid = pi.dwProcessId;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Each round waits up to 20 ms, then calls whileRunning. A process that ends within the first
    // 20 ms gets no call, and a slow callback delays the check of the limit.
    while (WaitForSingleObject(process.get(), 20) == WAIT_TIMEOUT) {
        if (whileRunning)
            whileRunning(run.pid);
        if (std::chrono::steady_clock::now() > deadline) {
            TerminateProcess(process.get(), 9);
            // TerminateProcess returns before the process is gone, so its end is awaited before
            // the output is read.
            WaitForSingleObject(process.get(), 5000);
            run.output = drive::ReadFileBytes(outPath).value_or("");
            return run;
        }
    }
    run.finished = true;
    GetExitCodeProcess(process.get(), &run.exitCode);
    run.output = drive::ReadFileBytes(outPath).value_or("");
    return run;
}

ElevatedRun RunElevatedWithPassword(const std::string& verb, const std::string& password, const std::string& exe,
                                    const std::function<void(DWORD)>& whileRunning) {
    // The pipe is made before the program starts and lives until RunElevated has returned.
    PasswordPipe pipe(engine::FullAccessPipeName(GetCurrentProcessId()), {password});
    if (!pipe.created()) {
        ElevatedRun none;
        none.output = "(the password pipe was not made: " + std::to_string(GetLastError()) + ")";
        return none;
    }
    return RunElevated(verb, exe, whileRunning);
}

RedirectedDesktops::RedirectedDesktops()
    : user_(makeDir("desk-user")),
      common_(makeDir("desk-common")),
      savedUser_(readValue(HKEY_CURRENT_USER, L"Desktop")),
      savedCommon_(readValue(HKEY_LOCAL_MACHINE, L"Common Desktop")) {
    // The old values were read in the initializer list, before these writes replace them.
    writeValue(HKEY_CURRENT_USER, L"Desktop", base::Widen(user_));
    writeValue(HKEY_LOCAL_MACHINE, L"Common Desktop", base::Widen(common_));
}

RedirectedDesktops::~RedirectedDesktops() {
    // The registry goes back first, so the desktop values do not point at folders that are already
    // being deleted.
    writeValue(HKEY_CURRENT_USER, L"Desktop", savedUser_);
    writeValue(HKEY_LOCAL_MACHINE, L"Common Desktop", savedCommon_);
    removeNoFollow(user_);
    removeNoFollow(common_);
}

void ClearFullAccessState() {
    const std::string app = engine::ProtectedAppDir();
    const std::string config = engine::ServiceConfigDir();
    // A service told to ignore its stop by a test that failed half way.
    DeleteFileW(base::Widen(config + "\\demo-ignore-stop").c_str());
    // Skipped if either folder is a link, since the path would then lead to programs outside the
    // protected folder.
    if (!isLink(engine::ProtectedRootDir()) && !isLink(app))
        engine::endProcessesRunningFrom(app, 10000);
    // The service goes after its processes and before the trees, because Windows does not delete
    // the file of a running program.
    behaviour::DeleteServiceNamed(L"TavikDesk");
    removeNoFollow(engine::ProtectedRootDir());
    removeNoFollow(platform::DirName(config));
}

// Returns sorted relative paths, so the result does not depend on listing order. Folders end in a
// backslash: a file b.txt in folder a gives "a\" and "a\b.txt". A link is listed by name and not
// entered, even if it leads to a folder.
std::vector<std::string> TreeOf(const std::string& dir) {
    std::vector<std::string> out;
    std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& abs,
                                                                           const std::string& rel) {
        for (const auto& name : drive::ListDir(abs)) {
            std::string childRel = rel.empty() ? name : rel + "\\" + name;
            std::string childAbs = abs + "\\" + name;
            if (drive::IsDirectory(childAbs) && !isLink(childAbs)) {
                out.push_back(childRel + "\\");
                walk(childAbs, childRel);
            } else {
                out.push_back(childRel);
            }
        }
    };
    walk(dir, "");
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace testsupport
