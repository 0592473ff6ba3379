// Replacing: a file's content replaced whole, so that at no moment, crash
// included, does its path hold anything but the old or the new content. It
// puts the other parts together: link resolution, the fresh file, access.
// Entry point: replaceFile (see file-store.h).

#include <cstdint>
#include <vector>

#include "files/file-store-internal.h"

using namespace filestore;

namespace {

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
    OldAccess access;
    if (target.status) {
        // Renaming needs only the folder's permission; a file its owner made
        // read-only is still not to be overwritten. The open through a link
        // that led nowhere asked for writing already: a file that was there
        // by then passed the same check, and one it made is ours to write.
        if (!target.madeEmpty && ::faccessat(folder, target.name.c_str(), W_OK, AT_EACCESS) != 0) {
            return osError(errno);
        }
        std::variant<OldAccess, FileError> read = accessOf(target.file.get());
        if (FileError* error = std::get_if<FileError>(&read)) {
            return std::move(*error);
        }
        access = std::get<OldAccess>(std::move(read));
        // Not held over the rename: on NFS a file still open where it is
        // renamed over lingers as a hidden .nfs file until closed.
        target.file.close();
    }

    // Made before the rename, so that nothing after it needs memory.
    const std::string stem = temporaryStem(folder, target.name);
    std::string temporary;
    FileDescriptor fd = createTemporary(folder, stem, target.status ? 0600 : 0666, temporary);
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
        if (std::optional<FileError> error = giveAccess(fd.get(), *target.status, access)) {
            return error;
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
        return FileError{"its folder could not be synced, so a crash may undo it: " + error->reason, true};
    }
    return std::nullopt;
}
