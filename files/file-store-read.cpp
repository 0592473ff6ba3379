// Reading: a regular file's content handed over in pieces, and a load
// that fails when another program changes the file while it is read.
// Entry point: readFilePieces (see file-store.h).

#include <algorithm>
#include <cstdint>
#include <memory>

#include <linux/fs.h>
#include <sys/ioctl.h>

#include "files/file-store-internal.h"

using namespace filestore;

namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether the kernel lets anyone write the file only at its end (chattr +a).
bool appendOnly(int fd)
{
    int flags = 0;
    return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

// Whether what was read of the file open as fd is the file as it was when
// opened, still in place of the name it was opened by. Any write moves the
// modification and change times, and no program can set the change time
// back; the size and inode say the rest. A file that only grew may have
// been appended to, but a rewrite in place from its start that makes it
// longer moves the same times and size, and gave a mixture: growth is
// taken for an append only where the kernel allows nothing else, on a
// file that was append-only when opened and is still. A write within the
// clock's resolution of the open, the size kept, cannot be seen.
bool unchangedSinceOpened(int fd, const std::string& path, const struct stat& opened, bool appendOnlyWhenOpened)
{
    struct stat now;
    struct stat named;
    if (::fstat(fd, &now) != 0 || ::stat(path.c_str(), &named) != 0 || !sameFile(named, opened) ||
        now.st_size < opened.st_size) {
        return false;
    }
    if (now.st_size > opened.st_size) {
        return appendOnlyWhenOpened && appendOnly(fd);
    }
    return sameTime(now.st_mtim, opened.st_mtim) && sameTime(now.st_ctim, opened.st_ctim);
}

} // namespace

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
    const bool appendOnlyWhenOpened = appendOnly(fd.get());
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
        // Stopped early too, what was handed over may be a mixture, which
        // its consumer took for content that is not a drawing.
        if (!consume(std::string_view(buffer.get(), static_cast<std::size_t>(got)))) {
            break;
        }
        done += static_cast<std::uint64_t>(got);
    }
    if (!unchangedSinceOpened(fd.get(), path, opened, appendOnlyWhenOpened)) {
        return changed;
    }
    return std::nullopt;
}
