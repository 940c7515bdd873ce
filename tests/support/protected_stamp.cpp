#include "support/protected_stamp.h"

#include <windows.h>

#include "base/utf.h"
#include "engine/files.h"
#include "engine/full_access.h"
#include "engine/paths.h"

namespace testsupport {

ProtectedStamp::ProtectedStamp() : path_(engine::ProtectedStampPath()) {
    hadFolder_ = engine::PathExists(engine::DirName(path_));
    auto old = engine::ReadFileIfExists(path_);
    if (old.ok())
        old_ = old.value;
}

ProtectedStamp::~ProtectedStamp() {
    if (old_) {
        (void)engine::WriteWholeFile(path_, *old_);
        return;
    }
    (void)engine::RemoveFile(path_);
    if (!hadFolder_)
        RemoveDirectoryW(base::Widen(engine::DirName(path_)).c_str());  // only when left empty
}

bool ProtectedStamp::write(const std::string& text) {
    return !engine::MkdirAll(engine::DirName(path_)).failed() && !engine::WriteWholeFile(path_, text).failed();
}

void ProtectedStamp::remove() { (void)engine::RemoveFile(path_); }

std::string LauncherStamp() { return engine::FullAccessCopyStamp(); }

}  // namespace testsupport
