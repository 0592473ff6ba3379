// Reading: a regular file's content handed over in pieces, and a load
// that fails when another program changes the file while it is read.
// Entry point: readFilePieces (see file-store.h).

#include <algorithm>
#include <cstdint>
#include <memory>

#include "files/file-store-internal.h"

using namespace filestore;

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
