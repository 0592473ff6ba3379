// Owner, mode, ACL and attributes: what of the old file's access a new
// file in its place takes, so that nobody gains access by a save.
// Entry points: accessOf, read before the new content is written, and
// giveAccess, once it is written.

#include <algorithm>

#include <linux/posix_acl.h>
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
// may also set it. A file system without attributes has none.
std::variant<std::vector<Attribute>, FileError> attributesOf(int fd)
{
    std::string names;
    if (readGrowing(names, [&](char* data, std::size_t size) { return ::flistxattr(fd, data, size); }) < 0) {
        if (errno == ENOTSUP) {
            return std::vector<Attribute>{};
        }
        return FileError{std::string("the old file's attributes cannot be listed: ") + std::strerror(errno)};
    }
    std::vector<Attribute> attributes;
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = std::min(names.find('\0', at), names.size());
        Attribute attribute{names.substr(at, end - at), {}};
        at = end + 1;
        if (attribute.name.empty() || describesContent(attribute.name)) {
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
        attributes.push_back(std::move(attribute));
    }
    // The ACL last: it sets the owner's bits, which may then forbid setting
    // a user.* attribute.
    std::stable_partition(attributes.begin(), attributes.end(),
                          [](const Attribute& a) { return a.name != ACCESS_ACL; });
    return attributes;
}

// Gives the fresh file the old one's attributes. One it already holds with
// that value (a security label the folder gave it) needs nothing; one it
// cannot be given fails the save, since a missing ACL or label could widen
// access. An ACL the fresh file took from its folder's default ACL goes when
// the old file had none.
std::optional<FileError> giveAttributes(int fd, const std::vector<Attribute>& attributes)
{
    std::string held;
    const auto holds = [&](const char* name) {
        return readGrowing(held, [&](char* data, std::size_t size) { return ::fgetxattr(fd, name, data, size); });
    };
    bool acl = false;
    for (const Attribute& attribute : attributes) {
        acl = acl || attribute.name == ACCESS_ACL;
        if (::fsetxattr(fd, attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0) == 0) {
            continue;
        }
        const int error = errno;
        if (holds(attribute.name.c_str()) < 0 || held != attribute.value) {
            return FileError{(attribute.name == ACCESS_ACL ? std::string("the old file's ACL")
                                                           : "the old file's attribute " + attribute.name) +
                             " cannot be given to the new file: " + std::strerror(error)};
        }
    }
    if (!acl && ::fremovexattr(fd, ACCESS_ACL) != 0 && errno != ENODATA) {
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
// the ACL's own entry for the group is limited instead of the bits.
void limitNewGroup(mode_t& mode, std::vector<Attribute>& attributes)
{
    for (Attribute& attribute : attributes) {
        if (attribute.name != ACCESS_ACL) {
            continue;
        }
        // A 4-byte header, then entries of 8 bytes: tag and permissions, 16
        // bits each, little-endian, then an id.
        std::string& acl = attribute.value;
        const auto tag = [&](std::size_t at) {
            return static_cast<unsigned char>(acl[at]) | static_cast<unsigned char>(acl[at + 1]) << 8;
        };
        char others = 0;
        for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
            if (tag(at) == ACL_OTHER) {
                others = acl[at + 2];
            }
        }
        for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
            if (tag(at) == ACL_GROUP_OBJ) {
                acl[at + 2] = static_cast<char>(acl[at + 2] & others);
                acl[at + 3] = 0;
            }
        }
        return;
    }
    mode &= ~((~mode & 07) << 3);
}

} // namespace

std::variant<OldAccess, FileError> accessOf(int fd)
{
    std::variant<std::vector<Attribute>, FileError> read = attributesOf(fd);
    if (FileError* error = std::get_if<FileError>(&read)) {
        return std::move(*error);
    }
    return OldAccess{std::get<std::vector<Attribute>>(std::move(read))};
}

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
        limitNewGroup(mode, access.attributes);
    }
    if (std::optional<FileError> error = giveAttributes(fd, access.attributes)) {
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
