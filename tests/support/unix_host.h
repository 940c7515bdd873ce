#pragma once
// What Windows calls cannot make under Wine, made by the Unix programs beneath it: Wine 8 creates
// no junction (FSCTL_SET_REPARSE_POINT fails with ERROR_NOT_SUPPORTED) and no symbolic link
// (CreateSymbolicLinkW succeeds and makes nothing), but shows a Unix symbolic link to a folder as
// a reparse point; and it reports a folder of another Unix user as owned by Anonymous. Every
// function here does nothing (false, "") outside Wine.

#include <windows.h>

#include <string>
#include <vector>

namespace testsupport {

bool UnderWine();
// The Unix path of a Windows path; "" when there is none.
std::string UnixPath(const std::string& windowsPath);
// Runs /usr/bin/<program> with the arguments (paths already Unix ones). Wine hands out no process
// handle for a Unix program: the caller waits for its effect.
bool RunUnix(const std::string& program, const std::vector<std::string>& args);

// A Unix symbolic link at `link` (a Windows path) to `target`, removed (the link only) when the
// object goes.
class UnixSymlink {
public:
    UnixSymlink(const std::string& target, const std::string& link);
    ~UnixSymlink();
    UnixSymlink(const UnixSymlink&) = delete;
    UnixSymlink& operator=(const UnixSymlink&) = delete;
    // Whether the link stands, shown by Windows as a reparse point.
    bool made() const { return made_; }

private:
    std::string link_;
    bool made_ = false;
};

// The folder given to another Unix user (nobody), so Wine reports its owner as Anonymous; given
// back to the owner of its parent when the object goes.
class ForeignOwner {
public:
    explicit ForeignOwner(const std::string& path);
    ~ForeignOwner();
    ForeignOwner(const ForeignOwner&) = delete;
    ForeignOwner& operator=(const ForeignOwner&) = delete;
    bool made() const { return made_; }

private:
    std::string path_;
    bool made_ = false;
};

// The owner of a file or folder as a SID string ("S-1-5-32-544"); "" when it cannot be read.
std::string OwnerSid(const std::string& path);

}  // namespace testsupport
