#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "files/pieces.h"

// Why a file operation failed: the operating system's text for the error.
struct FileError {
    std::string reason;
    // The replacement is done all the same: the new content is in place,
    // only its surviving a crash is in doubt (a warning, not a failure).
    bool landed = false;
    bool operator==(const FileError&) const = default;
};

// Replaces the content of the file at path so that at no moment, crash
// included, does the path hold anything but the old or the new content: the
// text goes to a fresh file in the same folder, locked while it is written,
// is synced, takes the old file's access and is renamed over the path, and
// the folder is synced so that the rename lasts. The old file's access is
// its permission bits (0666 less the umask for a new file), its ACL and
// extended attributes and, as far as we may give them, its owner and group;
// an ACL or attribute the fresh file cannot be given fails the replacement
// rather than leave access wider than it was. A symbolic link is followed
// only as the kernel lets this user follow it (fs.protected_symlinks
// included: a refused link fails the replacement, nothing written); it
// stays in place and the file it leads to is replaced. Only a regular file is
// replaced: a folder, a device, a FIFO or a socket at the path is left
// alone, as is a file without write permission for us, and folders are never
// created. On failure, running out of memory included, the old file is
// untouched and the fresh file removed; a folder which cannot be synced
// after the rename gives a FileError that has landed set.
// After a success, fresh files that an earlier replacement of the same file
// left behind when its writer died are removed; a writer still at work
// holds its lock, wherever it runs.
std::optional<FileError> replaceFile(const std::string& path, std::string_view content);

// The same, with the content handed over piece by piece: produce gives every
// piece to the sink in order and answers true, or stops early (as it may once
// the sink answers false) and answers false, after which the file is left as
// it was.
std::optional<FileError> replaceFile(const std::string& path, const std::function<bool(const PieceSink&)>& produce);

// The size of the pieces readFilePieces hands over.
inline constexpr std::size_t READ_PIECE = 64 * 1024;

// Hands the content of the regular file at path to consume in pieces, in
// order, until the end or until consume returns false. The end is where the
// file ended when opened. A file whose size reads 0 (the files of /proc) is
// read to its end, but one that shows a size after a piece was being
// written and fails as changed, so that a file written without end is never
// read without end. A file that another program changed while it was read
// (cut, rewrote, made longer, replaced, or changed its access) fails as
// changed, whatever was handed over, also when consume stopped early; only
// an append-only file (chattr +a) may grow meanwhile, and is read as it was
// when opened.
// Anything but a regular file is refused before a byte is read; a FIFO never
// makes it wait.
std::optional<FileError> readFilePieces(const std::string& path, const std::function<bool(std::string_view)>& consume);
