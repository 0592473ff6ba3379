#pragma once

// What the parts of the file store share: the descriptor and error helpers
// and what a replacement puts its new file in place of. Not for callers
// outside files/file-store-*.cpp: they use files/file-store.h.

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/file-store.h"

namespace filestore {

inline FileError osError(int error) { return FileError{std::strerror(error)}; }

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

// Only regular files are read or replaced: renaming over a device node (root
// may) would take it away, and a FIFO or socket has no content to keep.
inline std::optional<FileError> unlessRegular(mode_t mode)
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

inline bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether fd is the file that name stands for and, if only is set, by no
// other name.
inline bool stillNamed(int fd, const char* name, int folderFd = AT_FDCWD, bool only = true)
{
    struct stat mine;
    struct stat named;
    return ::fstat(fd, &mine) == 0 && ::fstatat(folderFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           mine.st_dev == named.st_dev && mine.st_ino == named.st_ino && (!only || mine.st_nlink == 1);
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

// Finds what a save of path replaces (file-store-links.cpp).
std::variant<Target, FileError> resolveTarget(const std::string& path);

// How the fresh files for the file of that name in folder begin
// (file-store-temporaries.cpp): ".NAME.tmp-", the rest of their names being
// the writer's process id, a counter and a clock reading, each in digits and
// joined by "-". Where that would not fit in the folder's longest name, NAME
// is cut and a digest of it added, so that a fresh file fits wherever its
// target's name fits.
std::string temporaryStem(int folder, const std::string& name);
// A fresh file of a name beginning with stem in folder, locked while it is
// written.
FileDescriptor createTemporary(int folder, const std::string& stem, mode_t mode, std::string& name);
// Removes what dead writers of the file whose fresh files begin with stem left.
void removeLeftovers(int folder, std::string_view stem);

// An extended attribute of a file, the ACL aside.
struct Attribute {
    std::string name;
    std::string value;
};

struct FreeAcl {
    void operator()(void* acl) const { ::acl_free(acl); }
};
using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, FreeAcl>;

// What of the old file's access a new file in its place should carry
// besides owner, group and mode (file-store-access.cpp): its attributes and
// its ACL, none when the mode bits are all of it.
struct OldAccess {
    std::vector<Attribute> attributes;
    Acl acl;
};

// Read before the new content is written, from the old file open as fd.
std::variant<OldAccess, FileError> accessOf(int fd);
// Given once it is written, to the fresh file fd: owner and group as far as
// we may, the attributes and ACL, then the mode bits of old.
std::optional<FileError> giveAccess(int fd, const struct stat& old, OldAccess& access);

} // namespace filestore
