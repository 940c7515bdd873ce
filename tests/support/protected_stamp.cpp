/*
 * Remembers one stamp file at a fixed path when the object is made and puts it back when the
 * object goes; write() and remove() change the real file in between. Objects share that path, so
 * they must be nested, not overlapped.
 */
#include "support/protected_stamp.h"

#include <windows.h>

#include "base/utf.h"
#include "platform/files.h"
#include "engine/full_access/full_access.h"
#include "engine/paths.h"

namespace testsupport {

ProtectedStamp::ProtectedStamp() : path_(engine::ProtectedStampPath()) {
    hadFolder_ = platform::PathExists(platform::DirName(path_));
    auto old = platform::ReadFileIfExists(path_);
    if (old.ok())
        old_ = old.value;
}

ProtectedStamp::~ProtectedStamp() {
    // With an earlier stamp its folder existed too, so rewriting the text is enough; otherwise the
    // file goes, and then the folder if this object's life brought it.
    if (old_) {
        (void)platform::WriteWholeFile(path_, *old_);
        return;
    }
    (void)platform::RemoveFile(path_);
    if (!hadFolder_)
        RemoveDirectoryW(base::Widen(platform::DirName(path_)).c_str());  // only when left empty
}

bool ProtectedStamp::write(const std::string& text) {
    return !platform::MkdirAll(platform::DirName(path_)).failed() && !platform::WriteWholeFile(path_, text).failed();
}

void ProtectedStamp::remove() { (void)platform::RemoveFile(path_); }

std::string LauncherStamp() { return engine::FullAccessCopyStamp(); }

}  // namespace testsupport
