// Owner, mode, ACL and attributes: what of the old file's access a new
// file in its place takes, so that nobody gains access by a save.
// Entry points: accessOf, read before the new content is written, and
// giveAccess, once it is written.

#include <algorithm>

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/xattr.h>

#include "files/file-store-internal.h"

namespace filestore {

namespace {

// Gives the fresh file the owner and group of the file it replaces, as far
// as we may: root may give any, others only a group they belong to. What we
// may not give stays ours, as for a file that is new.
std::optional<FileError> takeOwnerOf(int fd, const struct stat& old)
{
    if (::fchown(fd, old.st_uid, old.st_gid) == 0) {
        return std::nullopt;
    }
    // EINVAL: the file system cannot hold those ids.
    if (errno != EPERM && errno != EINVAL) {
        return osError(errno);
    }
    if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM && errno != EINVAL) {
        return osError(errno);
    }
    return std::nullopt;
}

constexpr const char* ACCESS_ACL = "system.posix_acl_access";

// Attributes that belong to the old content rather than to the file: the
// capabilities granted to a program, and the integrity hash or signature of
// the bytes. New content must not inherit them; a write in place drops or
// recomputes them too.
bool describesContent(std::string_view name)
{
    return name == "security.capability" || name == "security.ima" || name == "security.evm";
}

// Calls get with a buffer until it fits what get reads; a size of -1 with
// errno set when get fails.
template <typename Get>
ssize_t readGrowing(std::string& buffer, Get get)
{
    for (;;) {
        ssize_t size = get(nullptr, 0);
        if (size < 0) {
            return size;
        }
        buffer.resize(static_cast<std::size_t>(size));
        size = get(buffer.data(), buffer.size());
        // ERANGE: it grew between the two calls.
        if (size >= 0 || errno != ERANGE) {
            if (size >= 0) {
                buffer.resize(static_cast<std::size_t>(size));
            }
            return size;
        }
    }
}

// The extended attributes of the open file fd that a new file in its place
// should carry, as far as we may see them: trusted.* shows only to those who
// may also set it. A file system without attributes has none. The ACL is
// read by libacl, which knows its format, and given last.
std::variant<OldAccess, FileError> attributesOf(int fd)
{
    std::string names;
    if (readGrowing(names, [&](char* data, std::size_t size) { return ::flistxattr(fd, data, size); }) < 0) {
        if (errno == ENOTSUP) {
            return OldAccess{};
        }
        return FileError{std::string("the old file's attributes cannot be listed: ") + std::strerror(errno)};
    }
    OldAccess access;
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = std::min(names.find('\0', at), names.size());
        Attribute attribute{names.substr(at, end - at), {}};
        at = end + 1;
        if (attribute.name.empty() || describesContent(attribute.name)) {
            continue;
        }
        if (attribute.name == ACCESS_ACL) {
            // Removed since the listing, it reads as the mode bits, which
            // the new file takes anyway.
            access.acl.reset(::acl_get_fd(fd));
            if (!access.acl) {
                return FileError{"the old file's attribute " + attribute.name +
                                 " cannot be read: " + std::strerror(errno)};
            }
            continue;
        }
        if (readGrowing(attribute.value, [&](char* data, std::size_t size) {
                return ::fgetxattr(fd, attribute.name.c_str(), data, size);
            }) < 0) {
            // ENODATA: removed since the listing.
            if (errno == ENODATA) {
                continue;
            }
            return FileError{"the old file's attribute " + attribute.name + " cannot be read: " + std::strerror(errno)};
        }
        access.attributes.push_back(std::move(attribute));
    }
    return access;
}

// Gives the fresh file the old one's attributes, then its ACL: the ACL sets
// the owner's bits, which may then forbid setting a user.* attribute. One
// it already holds with that value (a security label the folder gave it)
// needs nothing; one it cannot be given fails the save, since a missing ACL
// or label could widen access. An ACL the fresh file took from its folder's
// default ACL goes when the old file had none; libacl has no call that takes
// an access ACL off a descriptor, so its attribute is removed.
std::optional<FileError> giveAttributes(int fd, const OldAccess& access)
{
    std::string held;
    const auto holds = [&](const char* name) {
        return readGrowing(held, [&](char* data, std::size_t size) { return ::fgetxattr(fd, name, data, size); });
    };
    for (const Attribute& attribute : access.attributes) {
        if (::fsetxattr(fd, attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0) == 0) {
            continue;
        }
        const int error = errno;
        if (holds(attribute.name.c_str()) < 0 || held != attribute.value) {
            return FileError{"the old file's attribute " + attribute.name +
                             " cannot be given to the new file: " + std::strerror(error)};
        }
    }
    if (access.acl) {
        if (::acl_set_fd(fd, access.acl.get()) != 0) {
            const int error = errno;
            const Acl given(::acl_get_fd(fd));
            if (!given || ::acl_cmp(given.get(), access.acl.get()) != 0) {
                return FileError{std::string("the old file's ACL cannot be given to the new file: ") +
                                 std::strerror(error)};
            }
        }
    } else if (::fremovexattr(fd, ACCESS_ACL) != 0 && errno != ENODATA) {
        const int error = errno;
        if (holds(ACCESS_ACL) >= 0 || (errno != ENODATA && errno != ENOTSUP)) {
            return FileError{std::string("the ACL the new file took from its folder cannot be removed: ") +
                             std::strerror(error)};
        }
    }
    return std::nullopt;
}

// When the fresh file's group is not the old one's (we may not give it),
// that group gets no more than everybody had: it never had access before.
// With an ACL the group bits are its mask, which the named entries need, so
// the ACL's own entry for the group is limited instead of the bits. The mask
// stays as it was (no acl_calc_mask): recomputed from the entries, it could
// grant a named entry more than the old file's narrower mask let it use.
void limitNewGroup(mode_t& mode, acl_t acl)
{
    if (acl == nullptr) {
        mode &= ~((~mode & 07) << 3);
        return;
    }
    acl_entry_t group = nullptr;
    acl_permset_t others = nullptr;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t permissions;
        if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &permissions) != 0) {
            continue;
        }
        if (tag == ACL_GROUP_OBJ) {
            group = entry;
        } else if (tag == ACL_OTHER) {
            others = permissions;
        }
    }
    acl_permset_t permissions;
    if (group == nullptr || others == nullptr || ::acl_get_permset(group, &permissions) != 0) {
        return;
    }
    for (const acl_perm_t permission : {ACL_READ, ACL_WRITE, ACL_EXECUTE}) {
        if (::acl_get_perm(others, permission) != 1) {
            ::acl_delete_perm(permissions, permission);
        }
    }
    ::acl_set_permset(group, permissions);
}

} // namespace

std::variant<OldAccess, FileError> accessOf(int fd) { return attributesOf(fd); }

std::optional<FileError> giveAccess(int fd, const struct stat& old, OldAccess& access)
{
    // The owner first: a change of owner clears the set-id bits.
    if (std::optional<FileError> error = takeOwnerOf(fd, old)) {
        return error;
    }
    mode_t mode = old.st_mode & 07777;
    struct stat given;
    if (::fstat(fd, &given) != 0) {
        return osError(errno);
    }
    if (given.st_gid != old.st_gid) {
        limitNewGroup(mode, access.acl.get());
    }
    if (std::optional<FileError> error = giveAttributes(fd, access)) {
        return error;
    }
    // After the ACL, which sets the group bits to its mask and may clear
    // the set-group-id bit; the old bits hold that mask, so the ACL stays.
    if (::fchmod(fd, mode) != 0) {
        return osError(errno);
    }
    return std::nullopt;
}

} // namespace filestore
