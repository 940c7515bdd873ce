#pragma once
// Security descriptors the code builds, judged as Windows would grant from them: on the object
// itself and on what is made below it by inheritance. (Nothing here reads a descriptor back from a
// file: Wine keeps none, see the README's Wine notes.)

#include <windows.h>

#include <string>
#include <vector>

namespace testsupport {

// The rights that change a file or folder or what it holds: write and append data (in a folder:
// add files and folders), extended attributes and attributes, delete, delete children, change the
// permissions, take ownership, and the generic write and all.
inline constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                             FILE_WRITE_ATTRIBUTES | DELETE | FILE_DELETE_CHILD | WRITE_DAC |
                                             WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
inline constexpr ACCESS_MASK kReadRights = FILE_READ_DATA | FILE_READ_EA | GENERIC_READ | GENERIC_ALL;

struct AceInfo {
    std::string sid;  // "S-1-5-32-545"
    BYTE type = 0;    // ACCESS_ALLOWED_ACE_TYPE, ...
    BYTE flags = 0;
    ACCESS_MASK mask = 0;
};

struct SecurityInfo {
    bool read = false;        // GetNamedSecurityInfo (or the parse) worked
    std::string owner;
    bool daclPresent = false;
    bool daclNull = false;    // present but null: everyone may do everything
    bool daclProtected = false;
    std::vector<AceInfo> aces;
};

SecurityInfo ParseSecurity(PSECURITY_DESCRIPTOR sd);

// What a file or a folder made below an object of `parent`'s DACL gets by inheritance, as Windows
// passes ACEs on: object-inherit ones to files, container-inherit ones to folders (object-inherit
// only, to a folder, as inherit-only, passed on to its files), none past NO_PROPAGATE_INHERIT, and
// each marked INHERITED. A null DACL passes nothing on (the child then gets its creator's default).
enum class Child { File, Folder };
SecurityInfo InheritedBy(const SecurityInfo& parent, Child child);

// What the DACL allows a trustee who is all of `sids` (a user and the groups they are in): the
// allowed ACEs for any of them that apply to the object itself (inherit-only ones do not), less
// what a deny ACE for any of them takes away first. Everything when the DACL is null.
ACCESS_MASK AllowedTo(const SecurityInfo& info, const std::vector<std::string>& sids);

// The running token's user SID as a string.
std::string TokenUserSid();

}  // namespace testsupport
