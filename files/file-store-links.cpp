// Link resolution: which name in which folder a save of a path replaces,
// following symbolic links only as the kernel lets this user follow them.
// Entry point: resolveTarget.

#include <climits>

#include "files/file-store-internal.h"

namespace filestore {

namespace {

// Where a file sits: everything up to and including the last "/", or "" for
// a bare name in the working directory.
std::string folderOf(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path) { return path.substr(folderOf(path).size()); }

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

} // namespace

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

} // namespace filestore
