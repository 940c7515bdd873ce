// The protected copy of the engine under Program Files that the service runs, and the service's
// locked configuration: written by the elevated run only, through folders it checked and holds.

#include <windows.h>
#include <tlhelp32.h>

#include <vector>

#include "base/deadline.h"
#include "base/handles.h"
#include "base/utf.h"
#include "base/win_error.h"
#include "build_config.h"
#include "engine/deploy.h"
#include "platform/digest.h"
#include "engine/full_access/elevated.h"
#include "platform/files.h"
#include "engine/locked_config.h"
#include "engine/paths.h"
#include "engine/resources.h"
#include "engine/full_access/secure_dirs.h"

namespace engine {
namespace {

bool startsWithNoCase(const std::wstring& s, const std::wstring& prefix) {
    return s.size() >= prefix.size() &&
           CompareStringOrdinal(s.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

std::wstring imagePath(HANDLE process) {
    std::wstring buf(32768, L'\0');
    DWORD len = static_cast<DWORD>(buf.size());
    if (!QueryFullProcessImageNameW(process, 0, buf.data(), &len))
        return std::wstring();
    buf.resize(len);
    return buf;
}

base::Error fillStaging(const EngineSource& source, const std::string& staging) {
    if (source.archive.empty())
        return base::Error::WithCode(kFullAccessNoEmbeddedEngine, "no engine archive to extract");
    return extractZipBytes(source.archive, staging);
}

}  // namespace

base::Result<EngineSource> findEngineSource(std::span<const uint8_t> archive, std::string_view sha256) {
    using R = base::Result<EngineSource>;
    // A build that ships the engine as a sidecar folder installs nothing: the service, run by
    // SYSTEM, would take its program from a folder that any user who can change it could swap.
    if (archive.size() < kDeploySizeThreshold)
        return R::Fail(base::Error::WithCode(kFullAccessNoEmbeddedEngine,
                                             "the launcher carries no engine archive: this build offers no full access"));
    // One read of the image into our own memory; the digest is of these bytes and these bytes
    // are what is extracted, so nothing that changes the image's file afterwards gets in.
    auto bytes = std::make_shared<const std::vector<uint8_t>>(archive.begin(), archive.end());
    const std::string digest = platform::Sha256Hex(*bytes);
    if (digest.empty() || digest != sha256)
        return R::Fail(base::Error::WithCode(kFullAccessArchiveAltered,
                                             "the engine archive is not the one this launcher was built with"));
    EngineSource source;
    source.archive = std::span<const uint8_t>(bytes->data(), bytes->size());
    source.stamp = embeddedAppStamp(bytes->size());
    source.bytes = std::move(bytes);
    return R::Ok(std::move(source));
}

base::Result<EngineSource> launcherEngineSource() {
    return findEngineSource(EngineArchiveResource(), EngineArchiveDigestResource());
}

std::string FullAccessCopyStamp() {
    const auto archive = EngineArchiveResource();
    if (archive.size() >= kDeploySizeThreshold)
        return embeddedAppStamp(archive.size());
    return std::string(build_config::kLauncherVersion) + ":sidecar";
}

bool protectedCopyCurrent(const std::string& root, const std::string& stamp) {
    if (!appLooksComplete(platform::JoinPath({root, "app"})))
        return false;
    auto text = platform::ReadFileIfExists(platform::JoinPath({root, "app.stamp"}));
    return text.ok() && text.value && base::TrimSpace(*text.value) == stamp;
}

bool protectedCopyNewer(const std::string& root, const std::string& stamp) {
    auto text = platform::ReadFileIfExists(platform::JoinPath({root, "app.stamp"}));
    return text.ok() && text.value && CompareCopyStamp(base::TrimSpace(*text.value), stamp) == CopyAge::Newer;
}

base::Error CopySwap::run(const EngineSource& source, const std::string& root,
                          const std::function<base::Error()>& beforeSwap) {
    root_ = root;
    swapped_ = false;
    if (root.empty())
        return base::Error::WithCode(ERROR_PATH_NOT_FOUND, "Program Files is unknown");
    auto rootDir = EnsureTrustedDir(root, DirSecurity::ProgramFolder);
    if (!rootDir.ok())
        return rootDir.error;
    const std::string app = platform::JoinPath({root, "app"});
    const std::string staging = platform::JoinPath({root, kCopyStagingName});
    const std::string old = platform::JoinPath({root, kCopyOldName});
    const std::string stampPath = platform::JoinPath({root, "app.stamp"});
    // A run cut between the two renames left the old copy aside and none in place: it goes back
    // first, so that the service has its binary whatever happens next.
    if (platform::PathMissing(app) && !platform::PathMissing(old)) {
        auto aside = OpenTrustedDir(old);
        if (!aside.ok())
            return aside.error;
        if (auto err = aside.value.renameTo(app))
            return err;
    }
    // What a run that stopped half way left; with app in place, app.old is a copy already replaced.
    if (auto err = RemoveTreeNoFollow(staging))
        return err;
    if (auto err = RemoveTreeNoFollow(old))
        return err;
    auto stamp = platform::ReadFileIfExists(stampPath);
    if (!stamp.ok())
        return stamp.error;
    oldStamp_ = stamp.value;

    // Made with the policy's descriptor like every folder of ours; the files below inherit it.
    auto stage = EnsureTrustedDir(staging, DirSecurity::ProgramFolder);
    if (!stage.ok())
        return stage.error;
    auto dropStaging = [&](base::Error err) {
        stage.value.close();
        (void)RemoveTreeNoFollow(staging);
        return err;
    };
    if (auto err = fillStaging(source, staging))
        return dropStaging(err.wrap("copy the engine: "));
    if (!appLooksComplete(staging))
        return dropStaging(base::Error::WithCode(ERROR_INVALID_DATA, "the engine's copy is incomplete"));

    HeldDir current;
    hadCopy_ = !platform::PathMissing(app);
    if (hadCopy_) {
        auto opened = OpenTrustedDir(app);
        if (!opened.ok())
            return dropStaging(opened.error);
        current = std::move(opened.value);
        if (auto err = current.renameTo(old))
            return dropStaging(err);
    }
    base::Error err = beforeSwap ? beforeSwap() : base::NoError();
    if (!err)
        err = stage.value.renameTo(app);
    if (err) {
        if (current.valid())
            (void)current.renameTo(app);  // the old copy, whole, stays the service's
        return dropStaging(err);
    }
    current.close();
    stage.value.close();
    swapped_ = true;
    if (auto written = platform::WriteFileAtomic(stampPath, source.stamp)) {
        (void)rollBack();
        return written;
    }
    return base::NoError();
}

base::Error CopySwap::rollBack() {
    if (!swapped_)
        return base::NoError();
    const std::string app = platform::JoinPath({root_, "app"});
    const std::string failed = platform::JoinPath({root_, kCopyStagingName});
    const std::string old = platform::JoinPath({root_, kCopyOldName});
    const std::string stampPath = platform::JoinPath({root_, "app.stamp"});
    // The new copy aside first: the old one takes its name.
    auto current = OpenTrustedDir(app);
    if (!current.ok())
        return current.error;
    if (auto err = current.value.renameTo(failed))
        return err;
    if (hadCopy_) {
        auto aside = OpenTrustedDir(old);
        base::Error err = aside.ok() ? aside.value.renameTo(app) : aside.error;
        if (err) {
            (void)current.value.renameTo(app);  // the new copy, rather than none
            return err;
        }
    }
    swapped_ = false;
    (void)RemoveHeldTree(current.value);  // best effort: the next run removes what stays
    if (oldStamp_)
        return platform::WriteFileAtomic(stampPath, *oldStamp_);
    return platform::PathMissing(stampPath) ? base::NoError() : platform::RemoveFile(stampPath);
}

void CopySwap::commit() {
    if (!swapped_)
        return;
    swapped_ = false;
    auto old = OpenTrustedDir(platform::JoinPath({root_, kCopyOldName}));
    if (old.ok())
        (void)RemoveHeldTree(old.value);  // best effort: a file still held goes with the next run
}

base::Error EnsureProtectedCopy(const EngineSource& source, const std::string& root) {
    CopySwap swap;
    if (auto err = swap.run(source, root))
        return err;
    swap.commit();
    return base::NoError();
}

void endProcessesRunningFrom(const std::string& appDir, DWORD waitMs) {
    auto wdir = base::TryWiden(appDir);
    if (!wdir || wdir->empty())
        return;
    const std::wstring prefix = *wdir + L"\\";
    base::UniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap)
        return;
    std::vector<base::UniqueHandle> ended;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32FirstW(snap.get(), &entry); ok; ok = Process32NextW(snap.get(), &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId() || entry.th32ProcessID == 0)
            continue;
        base::UniqueHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                         entry.th32ProcessID));
        if (!h || !startsWithNoCase(imagePath(h.get()), prefix))
            continue;
        if (TerminateProcess(h.get(), 1))
            ended.push_back(std::move(h));
    }
    const auto deadline = base::Deadline::after(std::chrono::milliseconds(waitMs));
    for (const auto& h : ended)
        WaitForSingleObject(h.get(), deadline.remainingMs());
}

base::Error EnsureServiceConfig(const std::string& configDir, const std::string& password) {
    if (configDir.empty())
        return base::Error::WithCode(ERROR_PATH_NOT_FOUND, "the Windows folder is unknown");
    const std::string tavik = platform::DirName(configDir);
    const std::string profile = platform::DirName(tavik);
    // The service account's profile folders exist on Windows; a missing one is made as any
    // folder there is (inheriting from the Windows folder).
    if (auto err = CheckNoReparseOnTheWay(profile))
        return err;
    if (auto err = platform::MkdirAll(profile))
        return err;
    if (auto err = CheckNoReparseOnTheWay(profile))
        return err;
    auto tavikDir = EnsureTrustedDir(tavik, DirSecurity::ServiceConfig);
    if (!tavikDir.ok())
        return tavikDir.error;
    auto config = EnsureTrustedDir(configDir, DirSecurity::ServiceConfig);
    if (!config.ok())
        return config.error;
    return ApplyLockedConfigIn(configDir, password);
}

}  // namespace engine
