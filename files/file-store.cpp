#include "files/file-store.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <variant>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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

// Removes the file of that name when it goes out of scope, unless the name
// was cleared first.
struct RemoveOnExit {
    explicit RemoveOnExit(std::string name) : name(std::move(name)) {}
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    ~RemoveOnExit()
    {
        if (!name.empty()) {
            ::unlink(name.c_str());
        }
    }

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

// The file a path finally names once symbolic links are followed (a relative
// link is relative to its own folder), and its status if it exists.
struct Target {
    std::string path;
    std::optional<struct stat> status;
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
            return Target{current, st};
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

// How the fresh files for target begin; the rest of their names is the
// writer's process id, a counter and a clock reading, each in digits and
// joined by "-".
std::string temporaryStem(const std::string& target) { return "." + baseOf(target) + ".tmp-"; }

// Creates a file of a name nobody else uses, next to target. Mode 0666 lets
// the umask decide the bits of a file that is new.
FileDescriptor createTemporary(const std::string& target, std::string& name)
{
    static std::atomic<unsigned> counter{0};
    const std::string stem = folderOf(target) + temporaryStem(target) + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        name = stem + std::to_string(counter++) + "-" + std::to_string(ticks % 1000000007);
        FileDescriptor fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.valid() || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return FileDescriptor(-1);
}

// The process that wrote a fresh file of this name for the target whose
// names begin with stem, or nothing when the name is not exactly of that
// form.
std::optional<pid_t> writerOf(std::string_view name, std::string_view stem)
{
    if (!name.starts_with(stem)) {
        return std::nullopt;
    }
    name.remove_prefix(stem.size());
    long long pid = 0;
    for (int field = 0; field < 3; ++field) {
        const std::size_t digits = std::min(name.find_first_not_of("0123456789"), name.size());
        if (digits == 0 || (field < 2 && (digits == name.size() || name[digits] != '-'))) {
            return std::nullopt;
        }
        if (field == 0 &&
            (std::from_chars(name.data(), name.data() + digits, pid).ec != std::errc() || pid <= 0 || pid > INT_MAX)) {
            return std::nullopt;
        }
        name.remove_prefix(field < 2 ? digits + 1 : digits);
    }
    if (!name.empty()) {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

// Removes the fresh files that replacements of a file left in folder when
// their process died before the rename (killed, or a power cut); their
// names begin with stem. Files of a process that still runs are its own
// business, and nothing else in the folder is touched. Allocates nothing, so
// that it cannot fail a replacement that has already happened.
void removeLeftovers(const std::string& folder, std::string_view stem)
{
    DIR* entries = ::opendir(folder.empty() ? "." : folder.c_str());
    if (entries == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::optional<pid_t> writer = writerOf(entry->d_name, stem);
        // EPERM means the process exists but belongs to someone else.
        if (!writer || ::kill(*writer, 0) == 0 || errno != ESRCH) {
            continue;
        }
        struct stat st;
        if (::fstatat(::dirfd(entries), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            ::unlinkat(::dirfd(entries), entry->d_name, 0);
        }
    }
    ::closedir(entries);
}

// Makes a rename in folder survive a power cut. A file system that cannot
// sync folders (EINVAL) has nothing more to offer.
std::optional<FileError> syncFolder(const std::string& folder)
{
    FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
    const Target& target = std::get<Target>(resolved);
    if (target.status) {
        if (std::optional<FileError> error = unlessRegular(target.status->st_mode)) {
            return error;
        }
        // Renaming needs only the folder's permission; a file its owner made
        // read-only is still not to be overwritten.
        if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
            return osError(errno);
        }
    }

    std::string temporary;
    FileDescriptor fd = createTemporary(target.path, temporary);
    if (!fd.valid()) {
        return osError(errno);
    }
    // Moved, not copied: a copy could run out of memory and leave the file.
    RemoveOnExit removal(std::move(temporary));
    if (target.status) {
        // The owner first: a change of owner clears the set-id bits.
        if (std::optional<FileError> error = takeOwnerOf(fd.get(), *target.status)) {
            return error;
        }
        if (::fchmod(fd.get(), target.status->st_mode & 07777) != 0) {
            return osError(errno);
        }
    }
    if (std::optional<FileError> error = writePieces(fd.get(), produce)) {
        return error;
    }
    if (::fsync(fd.get()) != 0 || !fd.close()) {
        return osError(errno);
    }
    // Made before the rename, so that nothing after it needs memory.
    const std::string folder = folderOf(target.path);
    const std::string stem = temporaryStem(target.path);
    if (::rename(removal.name.c_str(), target.path.c_str()) != 0) {
        return osError(errno);
    }
    removal.name.clear();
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
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        return osError(errno);
    }
    if (std::optional<FileError> error = unlessRegular(st.st_mode)) {
        return error;
    }
    std::unique_ptr<char[]> buffer(new char[READ_PIECE]);
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.get(), READ_PIECE);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return osError(errno);
        }
        if (got == 0 || !consume(std::string_view(buffer.get(), static_cast<std::size_t>(got)))) {
            return std::nullopt;
        }
    }
}
