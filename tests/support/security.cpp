/*
 * Turns Windows security descriptors into plain data that tests can compare, and works out access
 * from that data. ParseSecurity fills a SecurityInfo, InheritedBy derives from it what a new child
 * would receive, and AllowedTo reduces either one to the rights of a set of SIDs. SIDs are held as
 * strings throughout, so matching them is a text comparison.
 */
#include "support/security.h"

#include <sddl.h>

#include <algorithm>

#include "base/handles.h"
#include "base/utf.h"

namespace testsupport {
namespace {

// Gives "" for a null SID or a failed conversion. The text is allocated by the system and must go
// back through LocalFree.
std::string sidString(PSID sid) {
    LPWSTR text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text))
        return "";
    std::string out = base::Narrow(text);
    LocalFree(text);
    return out;
}

}  // namespace

SecurityInfo ParseSecurity(PSECURITY_DESCRIPTOR sd) {
    SecurityInfo out;
    if (!sd)
        return out;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (GetSecurityDescriptorOwner(sd, &owner, &defaulted))
        out.owner = sidString(owner);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(sd, &control, &revision))
        out.daclProtected = (control & SE_DACL_PROTECTED) != 0;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted))
        return out;
    // Set only once the DACL could be fetched; the owner may be filled in even when this stays
    // false.
    out.read = true;
    out.daclPresent = present != FALSE;
    // A null DACL grants everyone everything, while a DACL without entries grants nothing, so the
    // two are kept apart.
    out.daclNull = present && !dacl;
    if (!dacl)
        return out;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)))
            continue;
        AceInfo ace;
        ace.type = header->AceType;
        ace.flags = header->AceFlags;
        // Other ACE types can have a different layout, so they are listed with type and flags but
        // no SID, and AllowedTo passes over them.
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
            auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);  // same layout for deny
            ace.mask = allowed->Mask;
            ace.sid = sidString(&allowed->SidStart);
        }
        out.aces.push_back(ace);
    }
    return out;
}

// Applies the inheritance rules to each ACE; type, mask and SID pass on unchanged. For OI|CI on
// the parent (0x03), a file gets 0x10, just INHERITED_ACE, and a folder gets 0x13, so it hands the
// entry on again.
SecurityInfo InheritedBy(const SecurityInfo& parent, Child child) {
    SecurityInfo out;
    out.read = parent.read;
    out.owner = parent.owner;
    out.daclPresent = parent.daclPresent && !parent.daclNull;
    for (const AceInfo& ace : parent.aces) {
        AceInfo got = ace;
        const bool oi = ace.flags & OBJECT_INHERIT_ACE, ci = ace.flags & CONTAINER_INHERIT_ACE;
        const bool noPropagate = ace.flags & NO_PROPAGATE_INHERIT_ACE;
        // Starting afresh also drops the parent's INHERIT_ONLY_ACE: an entry that skipped the
        // parent does apply to the child.
        got.flags = INHERITED_ACE;
        if (child == Child::File) {
            if (!oi)
                continue;
        } else if (ci) {
            if (!noPropagate)
                got.flags |= ace.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        } else if (oi && !noPropagate) {
            // An entry meant for files only does not act on the subfolder but must travel through
            // it: 0x01 becomes 0x19. With no-propagate it stops here instead.
            got.flags |= OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE;
        } else {
            continue;
        }
        out.aces.push_back(got);
    }
    return out;
}

// The first matching ACE that names a right decides it. Deny 0x2 followed by allow 0x3 leaves 0x1;
// in the opposite order the result is 0x3. The list should hold the user's SID and those of its
// groups, as nothing is looked up here.
ACCESS_MASK AllowedTo(const SecurityInfo& info, const std::vector<std::string>& sids) {
    if (info.daclNull)
        return ~ACCESS_MASK(0);
    auto isTrustee = [&](const std::string& sid) { return std::find(sids.begin(), sids.end(), sid) != sids.end(); };
    ACCESS_MASK allowed = 0, denied = 0;
    for (const AceInfo& ace : info.aces) {
        // An inherit-only entry is there for children and has no effect on the object itself.
        if ((ace.flags & INHERIT_ONLY_ACE) || !isTrustee(ace.sid))
            continue;
        // In canonical order deny ACEs come first; a right denied is not granted after.
        if (ace.type == ACCESS_DENIED_ACE_TYPE)
            denied |= ace.mask & ~allowed;
        else if (ace.type == ACCESS_ALLOWED_ACE_TYPE)
            allowed |= ace.mask & ~denied;
    }
    return allowed;
}

std::string TokenUserSid() {
    base::UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
        return "";
    // Room enough: a SID takes at most 68 bytes, behind a small TOKEN_USER. The SID pointer leads
    // into this buffer, so it is converted before returning.
    BYTE buf[512];
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buf, sizeof buf, &size))
        return "";
    return sidString(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid);
}

}  // namespace testsupport
