#include "files/file-store.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileError osError(int error) { return FileError{std::strerror(error)}; }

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

// The file a path finally names once symbolic links are followed (a relative
// link is relative to its own folder), and its mode if it exists.
struct Target {
    std::string path;
    std::optional<mode_t> mode;
};

std::variant<Target, FileError> resolveTarget(const std::string& path)
{
    std::string current = path;
    // The kernel's own limit for link chains.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                return Target{current, std::nullopt};
            }
            return osError(errno);
        }
        if (!S_ISLNK(st.st_mode)) {
            return Target{current, st.st_mode};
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

std::string baseOf(const std::string& path) { return path.substr(folderOf(path).size()); }

// Creates a file of a name nobody else uses, next to target. Mode 0666 lets
// the umask decide the bits of a file that is new.
int createTemporary(const std::string& target, std::string& name)
{
    static std::atomic<unsigned> counter{0};
    std::string stem = folderOf(target) + "." + baseOf(target) + ".tmp-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        name = stem + std::to_string(counter++) + "-" + std::to_string(ticks % 1000000007);
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Makes a rename in the folder of path survive a power cut. A file system
// that cannot sync folders (EINVAL) has nothing more to offer.
std::optional<FileError> syncFolderOf(const std::string& path)
{
    const std::string folder = folderOf(path);
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return osError(errno);
    }
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    const int error = errno;
    ::close(fd);
    if (!synced) {
        return osError(error);
    }
    return std::nullopt;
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

} // namespace

std::optional<FileError> replaceFile(const std::string& path, std::string_view content)
{
    std::variant<Target, FileError> resolved = resolveTarget(path);
    if (const FileError* error = std::get_if<FileError>(&resolved)) {
        return *error;
    }
    const Target& target = std::get<Target>(resolved);
    if (target.mode) {
        if (std::optional<FileError> error = unlessRegular(*target.mode)) {
            return error;
        }
    }
    // Renaming needs only the folder's permission; a file its owner made
    // read-only is still not to be overwritten.
    if (target.mode && ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
        return osError(errno);
    }

    std::string temporary;
    int fd = createTemporary(target.path, temporary);
    if (fd < 0) {
        return osError(errno);
    }
    bool written = (!target.mode || ::fchmod(fd, *target.mode & 07777) == 0) && writeAll(fd, content) &&
                   ::fsync(fd) == 0;
    int error = errno;
    // On Linux the descriptor is gone even when close reports EINTR, and the
    // data is already synced.
    if (::close(fd) != 0 && written && errno != EINTR) {
        written = false;
        error = errno;
    }
    if (written && ::rename(temporary.c_str(), target.path.c_str()) == 0) {
        // The new content is in place; only its surviving a crash is in doubt.
        if (std::optional<FileError> error = syncFolderOf(target.path)) {
            return FileError{"the new content is in place, but its folder could not be synced: " + error->reason};
        }
        return std::nullopt;
    }
    if (written) {
        error = errno;
    }
    ::unlink(temporary.c_str());
    return osError(error);
}

std::optional<FileError> readFilePieces(const std::string& path,
                                       const std::function<bool(std::string_view)>& consume)
{
    // Without O_NONBLOCK, opening a FIFO would wait for a writer forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return osError(errno);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return osError(error);
    }
    if (std::optional<FileError> error = unlessRegular(st.st_mode)) {
        ::close(fd);
        return error;
    }
    std::unique_ptr<char[]> buffer(new char[READ_PIECE]);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), READ_PIECE);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            return osError(error);
        }
        if (got == 0 || !consume(std::string_view(buffer.get(), static_cast<std::size_t>(got)))) {
            break;
        }
    }
    ::close(fd);
    return std::nullopt;
}
