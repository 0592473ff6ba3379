#include "files/file-store.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <variant>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/posix_acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

FileError osError(int error) { return FileError{std::strerror(error)}; }

// Owns an open file descriptor, so that every way out of a function closes it.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            release();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { release(); }

    int get() const { return fd; }
    bool valid() const { return fd >= 0; }

    // Closes it now; false with errno set when the kernel reports an error.
    // On Linux the descriptor is gone even after EINTR, and the data of a
    // synced file is on disk, so that is no error.
    bool close() { return fd < 0 || ::close(std::exchange(fd, -1)) == 0 || errno == EINTR; }

private:
    void release()
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    int fd;
};

// Removes the file of that name in folder when it goes out of scope, unless
// the name was cleared first.
struct RemoveOnExit {
    RemoveOnExit(int folder, std::string name) : folder(folder), name(std::move(name)) {}
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    ~RemoveOnExit()
    {
        if (!name.empty()) {
            ::unlinkat(folder, name.c_str(), 0);
        }
    }

    int folder;
    std::string name;
};

// Only regular files are read or replaced: renaming over a device node (root
// may) would take it away, and a FIFO or socket has no content to keep.
std::optional<FileError> unlessRegular(mode_t mode)
{
    if (S_ISREG(mode)) {
        return std::nullopt;
    }
    if (S_ISDIR(mode)) {
        return osError(EISDIR);
    }
    const char* kind = S_ISCHR(mode)    ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "of an unknown kind";
    return FileError{std::string("not a regular file but ") + kind};
}

// Where a file sits: everything up to and including the last "/", or "" for
// a bare name in the working directory.
std::string folderOf(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path) { return path.substr(folderOf(path).size()); }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The path the symbolic links at the end of path lead to, as far as they
// lead (a relative link is relative to its own folder). It only names what
// the kernel reached when it opened the path; it decides nothing.
std::variant<std::string, FileError> linkedPath(const std::string& path)
{
    std::string current = path;
    // The kernel's own limit for link chains.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                return current;
            }
            return osError(errno);
        }
        if (!S_ISLNK(st.st_mode)) {
            return current;
        }
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        ssize_t length;
        // A link can be replaced by a longer one between lstat and readlink.
        while ((length = ::readlink(current.c_str(), link.data(), link.size())) >= static_cast<ssize_t>(link.size())) {
            link.resize(link.size() * 2);
        }
        if (length < 0) {
            return osError(errno);
        }
        link.resize(static_cast<std::size_t>(length));
        if (link.empty()) {
            return osError(ENOENT);
        }
        current = link.front() == '/' ? link : folderOf(current) + link;
    }
    return osError(ELOOP);
}

// The folder path names a file in, held as a path only: what is done there
// is then done in that folder, whatever is renamed or relinked meanwhile.
FileDescriptor openFolderOf(const std::string& path)
{
    const std::string folder = folderOf(path);
    return FileDescriptor(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// What a replacement of a path puts its new file in place of: a name in a
// folder held open, and the old file there (none for a new file), open for
// reading its access, with its status.
struct Target {
    FileDescriptor folder;
    std::string name;
    std::optional<struct stat> status;
    FileDescriptor file;
    // The link led nowhere when looked at, and the open that followed it may
    // have made the file; another program may as well have made it in
    // between, so the file is taken as found (its status above) and this
    // only lets a failure remove it while it is still ours and empty.
    bool madeEmpty = false;
};

// Finds what a save of path replaces. The path is opened first, so that
// the kernel follows its links just as for any other program of this user,
// refusals included: a link another user planted in a shared sticky folder
// (fs.protected_symlinks) fails the save as it fails cat. The name that was
// reached is then found by reading the links, and taken only if it names the
// very file the kernel reached, in a folder held from then on; a link
// changed in between sends the search round again.
std::variant<Target, FileError> resolveTarget(const std::string& path)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        FileDescriptor reached(::open(path.c_str(), O_PATH | O_CLOEXEC));
        bool madeEmpty = false;
        if (!reached.valid()) {
            if (errno != ENOENT) {
                return osError(errno);
            }
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0) {
                if (errno != ENOENT) {
                    return osError(errno);
                }
                // Nothing there yet. A link planted there meanwhile is
                // replaced by the rename, never followed.
                FileDescriptor folder = openFolderOf(path);
                if (!folder.valid()) {
                    return osError(errno);
                }
                return Target{std::move(folder), baseOf(path), std::nullopt, FileDescriptor(-1)};
            }
            if (!S_ISLNK(st.st_mode)) {
                continue;
            }
            // A link to a file not yet there: only the kernel's own follow,
            // which makes that file, says whether the link may be followed.
            // Without O_EXCL, which never follows a link, a file that
            // appeared meanwhile is opened as it is.
            reached =
                FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
            if (!reached.valid()) {
                return osError(errno);
            }
            madeEmpty = true;
        }
        struct stat st;
        if (::fstat(reached.get(), &st) != 0) {
            return osError(errno);
        }
        if (std::optional<FileError> error = unlessRegular(st.st_mode)) {
            return *error;
        }
        std::variant<std::string, FileError> linked = linkedPath(path);
        if (const FileError* error = std::get_if<FileError>(&linked)) {
            return *error;
        }
        const std::string& found = std::get<std::string>(linked);
        FileDescriptor folder = openFolderOf(found);
        if (!folder.valid()) {
            return osError(errno);
        }
        std::string name = baseOf(found);
        if (madeEmpty) {
            struct stat named;
            if (::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, st)) {
                return Target{std::move(folder), std::move(name), st, std::move(reached), true};
            }
            continue;
        }
        // Opened again by that name, never through a link, to read its
        // access; a file we may write but not read still counts.
        const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        FileDescriptor file(::openat(folder.get(), name.c_str(), O_RDONLY | flags));
        if (!file.valid() && errno == EACCES) {
            file = FileDescriptor(::openat(folder.get(), name.c_str(), O_WRONLY | flags));
        }
        if (!file.valid()) {
            if (errno == ENOENT || errno == ELOOP || errno == ENXIO) {
                continue;
            }
            return osError(errno);
        }
        struct stat status;
        if (::fstat(file.get(), &status) != 0) {
            return osError(errno);
        }
        if (sameFile(status, st)) {
            return Target{std::move(folder), std::move(name), status, std::move(file)};
        }
    }
    return FileError{"the file or a link to it changed each time it was looked up"};
}

// How the fresh files for the file of that name begin; the rest of their
// names is the writer's process id, a counter and a clock reading, each in
// digits and joined by "-".
std::string temporaryStem(const std::string& name) { return "." + name + ".tmp-"; }

// Whether fd is the file that name stands for and, if only is set, by no
// other name.
bool stillNamed(int fd, const char* name, int folderFd = AT_FDCWD, bool only = true)
{
    struct stat mine;
    struct stat named;
    return ::fstat(fd, &mine) == 0 && ::fstatat(folderFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           mine.st_dev == named.st_dev && mine.st_ino == named.st_ino && (!only || mine.st_nlink == 1);
}

// Creates a file of a name nobody else uses in folder, next to the file
// named target, and holds an exclusive lock on it until the descriptor
// closes: the lock, not the process id in the name, tells other savers (in
// other pid namespaces or on other machines too) that it is still being
// written. Mode 0666 lets the
// umask decide the bits of a file that is new; a replacement starts private
// and takes the old file's access once written.
FileDescriptor createTemporary(int folder, const std::string& target, mode_t mode, std::string& name)
{
    static std::atomic<unsigned> counter{0};
    const std::string stem = temporaryStem(target) + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        name = stem + std::to_string(counter++) + "-" + std::to_string(ticks % 1000000007);
        FileDescriptor fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!fd.valid()) {
            if (errno == EEXIST) {
                continue;
            }
            return fd;
        }
        // Between the open and the lock another saver's cleanup may have
        // taken the file for a leftover; it is that cleanup's to remove. A
        // file system without locks (ENOLCK) lets nobody lock, so nobody
        // removes the file either.
        if ((::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) &&
            stillNamed(fd.get(), name.c_str(), folder)) {
            return fd;
        }
    }
    errno = EEXIST;
    return FileDescriptor(-1);
}

// Reads the decimal digits std::to_string writes for a number of at most
// max (no sign, no leading zero) from the front of text.
bool takeNumber(std::string_view& text, unsigned long long max)
{
    const std::size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
    unsigned long long value = 0;
    if (digits == 0 || (digits > 1 && text.front() == '0') ||
        std::from_chars(text.data(), text.data() + digits, value).ec != std::errc() || value > max) {
        return false;
    }
    text.remove_prefix(digits);
    return true;
}

// Whether name is exactly a name createTemporary gives for the target whose
// names begin with stem.
bool isTemporaryName(std::string_view name, std::string_view stem)
{
    if (!name.starts_with(stem)) {
        return false;
    }
    name.remove_prefix(stem.size());
    const auto dash = [&] {
        if (!name.starts_with('-')) {
            return false;
        }
        name.remove_prefix(1);
        return true;
    };
    return !name.starts_with('0') && takeNumber(name, INT_MAX) && dash() && takeNumber(name, UINT_MAX) && dash() &&
           takeNumber(name, 1000000006) && name.empty();
}

// Removes the fresh files that replacements of a file left in folder when
// their writer died before the rename (killed, or a power cut); their names
// begin with stem. A writer holds its file's lock until the rename, so a
// file that can be locked at once is a leftover, wherever its writer ran;
// the process id in the name proves nothing about a writer in another pid
// namespace or on another machine, so it is not asked. Only a regular file
// of a single link is taken: another name for it is someone's file. Nothing
// else in the folder is touched. Allocates nothing, so that it cannot fail a
// replacement that has already happened.
void removeLeftovers(int folder, std::string_view stem)
{
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listed < 0 ? nullptr : ::fdopendir(listed);
    if (entries == nullptr) {
        if (listed >= 0) {
            ::close(listed);
        }
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (!isTemporaryName(entry->d_name, stem)) {
            continue;
        }
        // Opened once, as a path only, which acts on no device, and judged
        // by what that descriptor is, not by a look at the name before.
        FileDescriptor found(::openat(listed, entry->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (!found.valid() || ::fstat(found.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
            continue;
        }
        // The lock is asked through the same file opened for writing, as
        // the writer holds it: on a network file system (NFS) flock is a
        // lock on the file's bytes, which an exclusive lock needs a writable
        // descriptor for, so a read-only one could never take it there.
        char reopen[32];
        std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", found.get());
        FileDescriptor fd(::open(reopen, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        // Once locked, the name is checked again: the writer may have
        // renamed it into place and let go of the lock since the open.
        if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && stillNamed(fd.get(), entry->d_name, listed)) {
            ::unlinkat(listed, entry->d_name, 0);
        }
    }
    ::closedir(entries);
}

// Makes a rename in folder survive a power cut. A file system that cannot
// sync folders (EINVAL) has nothing more to offer.
std::optional<FileError> syncFolder(int folder)
{
    FileDescriptor fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        return osError(errno);
    }
    if (::fsync(fd.get()) != 0 && errno != EINVAL) {
        return osError(errno);
    }
    return std::nullopt;
}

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

// An extended attribute of a file: the ACL is one, system.posix_acl_access.
struct Attribute {
    std::string name;
    std::string value;
};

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

bool writeAll(int fd, std::string_view content)
{
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        // Linux writes at most about 2 GiB per call.
        std::size_t chunk = left < (std::size_t{1} << 30) ? left : (std::size_t{1} << 30);
        ssize_t written = ::write(fd, data, chunk);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// Writes what produce hands over; the first failure stops the writing. A
// produce that gave up before the end left a part of the content, which must
// never be put in place.
std::optional<FileError> writePieces(int fd, const std::function<bool(const PieceSink&)>& produce)
{
    std::optional<FileError> failure;
    const bool whole = produce([&](std::string_view piece) {
        if (!failure && !writeAll(fd, piece)) {
            failure = osError(errno);
        }
        return !failure;
    });
    if (!whole && !failure) {
        failure = osError(ECANCELED);
    }
    return failure;
}

} // namespace

std::optional<FileError> replaceFile(const std::string& path, std::string_view content)
{
    return replaceFile(path, [content](const PieceSink& sink) { return sink(content); });
}

std::optional<FileError> replaceFile(const std::string& path, const std::function<bool(const PieceSink&)>& produce)
{
    std::variant<Target, FileError> resolved = resolveTarget(path);
    if (const FileError* error = std::get_if<FileError>(&resolved)) {
        return *error;
    }
    Target& target = std::get<Target>(resolved);
    const int folder = target.folder.get();
    // The empty file made at the end of a link goes again if the save fails,
    // as long as the name still holds that very file, ours, empty and of a
    // single name: a file another program put there is left alone.
    struct RemoveMadeEmpty {
        const Target& target;
        bool keep = !target.madeEmpty;
        ~RemoveMadeEmpty()
        {
            struct stat named;
            if (!keep && target.status && target.status->st_uid == ::geteuid() &&
                ::fstatat(target.folder.get(), target.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                sameFile(named, *target.status) && S_ISREG(named.st_mode) && named.st_size == 0 &&
                named.st_nlink == 1 && named.st_uid == ::geteuid()) {
                ::unlinkat(target.folder.get(), target.name.c_str(), 0);
            }
        }
    } madeEmpty{target};
    std::vector<Attribute> attributes;
    if (target.status) {
        // Renaming needs only the folder's permission; a file its owner made
        // read-only is still not to be overwritten. The open through a link
        // that led nowhere asked for writing already: a file that was there
        // by then passed the same check, and one it made is ours to write.
        if (!target.madeEmpty && ::faccessat(folder, target.name.c_str(), W_OK, AT_EACCESS) != 0) {
            return osError(errno);
        }
        std::variant<std::vector<Attribute>, FileError> read = attributesOf(target.file.get());
        if (FileError* error = std::get_if<FileError>(&read)) {
            return std::move(*error);
        }
        attributes = std::get<std::vector<Attribute>>(std::move(read));
        // Not held over the rename: on NFS a file still open where it is
        // renamed over lingers as a hidden .nfs file until closed.
        target.file.close();
    }

    std::string temporary;
    FileDescriptor fd = createTemporary(folder, target.name, target.status ? 0600 : 0666, temporary);
    if (!fd.valid()) {
        return osError(errno);
    }
    // Moved, not copied: a copy could run out of memory and leave the file.
    RemoveOnExit removal(folder, std::move(temporary));
    if (std::optional<FileError> error = writePieces(fd.get(), produce)) {
        return error;
    }
    // Access is given once the content is written: a write by anyone but
    // root clears the set-id bits.
    if (target.status) {
        // The owner first: a change of owner clears the set-id bits.
        if (std::optional<FileError> error = takeOwnerOf(fd.get(), *target.status)) {
            return error;
        }
        mode_t mode = target.status->st_mode & 07777;
        struct stat given;
        if (::fstat(fd.get(), &given) != 0) {
            return osError(errno);
        }
        if (given.st_gid != target.status->st_gid) {
            limitNewGroup(mode, attributes);
        }
        if (std::optional<FileError> error = giveAttributes(fd.get(), attributes)) {
            return error;
        }
        // After the ACL, which sets the group bits to its mask and may clear
        // the set-group-id bit; the old bits hold that mask, so the ACL stays.
        if (::fchmod(fd.get(), mode) != 0) {
            return osError(errno);
        }
    }
    if (::fsync(fd.get()) != 0) {
        return osError(errno);
    }
    // Another program may have removed our file (taking it for a leftover),
    // put its own in its place or linked it elsewhere; renaming then would
    // put the wrong file in place, or fail with a misleading reason.
    if (!stillNamed(fd.get(), removal.name.c_str(), folder)) {
        const std::string reason =
            "another program removed, replaced or linked the new file " + removal.name + " while it was written";
        // What the name holds now may not be ours to remove.
        if (!stillNamed(fd.get(), removal.name.c_str(), folder, false)) {
            removal.name.clear();
        }
        return FileError{reason};
    }
    // Made before the rename, so that nothing after it needs memory.
    const std::string stem = temporaryStem(target.name);
    if (::renameat(folder, removal.name.c_str(), folder, target.name.c_str()) != 0) {
        return osError(errno);
    }
    removal.name.clear();
    madeEmpty.keep = true;
    // The lock is held until the rename is done. The content is synced, so
    // closing can report no error that matters.
    fd.close();
    removeLeftovers(folder, stem);
    // The new content is in place; only its surviving a crash is in doubt.
    if (std::optional<FileError> error = syncFolder(folder)) {
        return FileError{"the new content is in place, but its folder could not be synced: " + error->reason};
    }
    return std::nullopt;
}

std::optional<FileError> readFilePieces(const std::string& path, const std::function<bool(std::string_view)>& consume)
{
    // Without O_NONBLOCK, opening a FIFO would wait for a writer forever.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        return osError(errno);
    }
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0) {
        return osError(errno);
    }
    if (std::optional<FileError> error = unlessRegular(opened.st_mode)) {
        return error;
    }
    const FileError changed{"the file changed while it was read"};
    std::unique_ptr<char[]> buffer(new char[READ_PIECE]);
    // The file as it was when opened: what another process appends since
    // is not read, so a file that keeps growing still ends. A size of 0 may
    // be no size at all (the files of /proc), so such a file is read to its end.
    const auto size = static_cast<std::uint64_t>(opened.st_size);
    for (std::uint64_t done = 0; size == 0 || done < size;) {
        const std::size_t wanted =
            size == 0 ? READ_PIECE : static_cast<std::size_t>(std::min(size - done, std::uint64_t{READ_PIECE}));
        const ssize_t got = ::read(fd.get(), buffer.get(), wanted);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return osError(errno);
        }
        if (got == 0) {
            if (size == 0) {
                break;
            }
            return changed;
        }
        // A regular file that was empty when opened and has a size now is
        // being written: read to its end, it could grow without end.
        if (size == 0) {
            struct stat now;
            if (::fstat(fd.get(), &now) != 0) {
                return osError(errno);
            }
            if (S_ISREG(now.st_mode) && now.st_size > 0) {
                return changed;
            }
        }
        if (!consume(std::string_view(buffer.get(), static_cast<std::size_t>(got)))) {
            return std::nullopt;
        }
        done += static_cast<std::uint64_t>(got);
    }
    // What was read is the whole file as it was when opened only if the
    // file has at most grown since, in place of the name it was opened by:
    // shorter, or rewritten at its old size, it gave a part or a mixture.
    struct stat now;
    struct stat named;
    if (::fstat(fd.get(), &now) != 0 || now.st_size < opened.st_size ||
        (now.st_size == opened.st_size &&
         (now.st_mtim.tv_sec != opened.st_mtim.tv_sec || now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec)) ||
        ::stat(path.c_str(), &named) != 0 || !sameFile(named, opened)) {
        return changed;
    }
    return std::nullopt;
}
