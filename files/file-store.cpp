#include "files/file-store.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileError osError(int error) { return FileError{std::strerror(error)}; }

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
        return std::nullopt;
    }
    if (written) {
        error = errno;
    }
    ::unlink(temporary.c_str());
    return osError(error);
}

std::variant<std::string, FileError> readFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return osError(errno);
    }
    struct stat st;
    std::size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    // One byte more than expected, so that the end is seen without regrowing.
    std::string content(expected + 1, '\0');
    std::size_t size = 0;
    for (;;) {
        if (size == content.size()) {
            content.resize(content.size() * 2);
        }
        ssize_t got = ::read(fd, content.data() + size, content.size() - size);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            int error = errno;
            ::close(fd);
            return osError(error);
        }
        if (got == 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    content.resize(size);
    return content;
}
