#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Why a file operation failed: the operating system's text for the error.
struct FileError {
    std::string reason;
    bool operator==(const FileError&) const = default;
};

// Replaces the content of the file at path so that at no moment, crash
// included, does the path hold anything but the old or the new content: the
// text goes to a fresh file in the same folder, is synced, takes the old
// file's permission bits (0666 less the umask for a new file) and is renamed
// over the path. A symbolic link stays in place and the file it leads to is
// replaced. A file without write permission for us is not replaced, and
// folders are never created. On failure the old file is untouched and the
// fresh file removed.
std::optional<FileError> replaceFile(const std::string& path, std::string_view content);

// The whole content of the file at path, or why it could not be read.
std::variant<std::string, FileError> readFile(const std::string& path);
