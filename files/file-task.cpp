#include "files/file-task.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>
#include <thread>
#include <variant>

#include <sys/stat.h>
#include <unistd.h>

#include "common/overloaded.h"
#include "files/drawing-file.h"
#include "files/export-text.h"
#include "files/message-text.h"

namespace {

// A piece of a message line: the program's own words, or a name from
// outside (a path, the working directory, a reason that may name a file),
// which is shown escaped.
struct LinePart {
    std::string_view text;
    bool outside = false;
};

LinePart outside(std::string_view text) { return {text, true}; }

// Room for a path and a working directory of PATH_MAX, each escaped, and the
// words around them; a longer line is cut.
constexpr std::size_t LINE_ROOM = 10 * PATH_MAX;

// One write of the whole line, so that lines of concurrent writers do not
// mix, and no allocation, so that it still works when memory has run out.
void writeLine(std::initializer_list<LinePart> parts)
{
    char line[LINE_ROOM];
    char* out = line;
    // The line feed always fits.
    const char* const end = line + sizeof line - 1;
    for (const LinePart& part : parts) {
        const auto room = static_cast<std::size_t>(end - out);
        if (!part.outside) {
            out = std::copy_n(part.text.data(), std::min(part.text.size(), room), out);
        } else if (escapedSize(part.text) <= room) {
            out = writeEscaped(out, part.text);
        } else {
            for (std::size_t i = 0;
                 i < part.text.size() && escapedSize(part.text.substr(i, 1)) <= static_cast<std::size_t>(end - out);
                 ++i) {
                out = writeEscaped(out, part.text.substr(i, 1));
            }
        }
    }
    *out++ = '\n';
    // A line that cannot be told is not a failure of the request.
    const char* from = line;
    while (from != out) {
        const ssize_t written = ::write(STDERR_FILENO, from, static_cast<std::size_t>(out - from));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        from += written;
    }
}

// A failure where the folder of path is missing says so, and in which
// working directory it was looked for: a bare "No such file or directory"
// names neither, and Tessella never makes the folder.
void logFailure(std::string_view action, std::string_view path, std::string_view reason)
{
    const std::size_t slash = path.rfind('/');
    char folder[PATH_MAX];
    struct stat st;
    if (slash != std::string_view::npos && slash > 0 && slash < sizeof folder) {
        path.copy(folder, slash);
        folder[slash] = '\0';
        if (::stat(folder, &st) != 0 && errno == ENOENT) {
            const LinePart start[] = {{"tessella: cannot "}, {action}, {" "}, outside(path), {": there is no folder "}};
            const LinePart never = {" (Tessella never creates it)"};
            char cwd[PATH_MAX];
            const LinePart name = outside(std::string_view(folder, slash));
            if (folder[0] == '/') {
                writeLine({start[0], start[1], start[2], start[3], start[4], name, never});
            } else if (::getcwd(cwd, sizeof cwd) != nullptr) {
                writeLine({start[0], start[1], start[2], start[3], start[4], name, {" in "}, outside(cwd), never});
            } else if (errno == ENOENT) {
                writeLine({start[0],
                           start[1],
                           start[2],
                           start[3],
                           start[4],
                           name,
                           {" in the working directory, which has been removed"},
                           never});
            } else {
                writeLine(
                    {start[0], start[1], start[2], start[3], start[4], name, {" in the working directory"}, never});
            }
            return;
        }
    }
    writeLine({{"tessella: cannot "}, {action}, {" "}, outside(path), {": "}, outside(reason)});
}

const char* outOfMemory() { return std::strerror(ENOMEM); }

// A write that gives way to a newer one is no failure: the newer one
// writes the file.
void serveWrite(const char* action, const std::string& path,
                std::optional<FileError> (*writeFile)(const std::string&, const TriangleList&,
                                                      const std::function<bool()>&),
                const TriangleList& triangles, const std::function<bool()>& superseded)
{
    try {
        bool gaveWay = false;
        const std::function<bool()> giveUp = [&] { return gaveWay = superseded && superseded(); };
        if (std::optional<FileError> error = writeFile(path, triangles, giveUp); error && error->landed) {
            writeLine({{"tessella: warning: the "},
                       {action},
                       {" of "},
                       outside(path),
                       {" is in place, but "},
                       outside(error->reason)});
        } else if (error && !gaveWay) {
            logFailure(action, path, error->reason);
        }
    } catch (const std::bad_alloc&) {
        logFailure(action, path, outOfMemory());
    }
}

// The answer to a load of path; a failure, running out of memory included,
// is told in one line.
EditorMessage loadAnswer(const std::string& path)
{
    try {
        DrawingFileResult result = readDrawingFile(path);
        return std::visit(
            Overloaded{
                [&](TriangleList& triangles) -> EditorMessage { return DrawingLoaded{std::move(triangles)}; },
                [&](const InvalidLine& invalid) -> EditorMessage {
                    logFailure("load", path, describe(invalid));
                    return LoadFailed{};
                },
                [&](const FileError& error) -> EditorMessage {
                    logFailure("load", path, error.reason);
                    return LoadFailed{};
                },
            },
            result);
    } catch (const std::bad_alloc&) {
        logFailure("load", path, outOfMemory());
        return LoadFailed{};
    }
}

void serveLoad(const std::string& path, const LoadAnswer& answer)
{
    // The room is a few dozen bytes: should even that be missing, waiting
    // for it beats leaving the editor without an answer.
    for (;;) {
        try {
            answer.makeRoom();
            break;
        } catch (const std::bad_alloc&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    answer.give(loadAnswer(path));
}

} // namespace

void serveFileRequest(const FileRequest& request, const FilePaths& paths, const LoadAnswer& answer,
                      const std::function<bool()>& superseded)
{
    std::visit(Overloaded{
                   [&](const SaveDrawing& save) {
                       serveWrite("save", paths.drawing, writeDrawingFile, save.triangles, superseded);
                   },
                   [&](const ExportDrawing& exported) {
                       serveWrite("export", paths.source, writeSourceExport, exported.triangles, superseded);
                   },
                   [&](const LoadDrawing&) { serveLoad(paths.drawing, answer); },
               },
               request);
}
