#include "files/file-task.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <string_view>
#include <thread>
#include <variant>

#include <sys/uio.h>
#include <unistd.h>

#include "editor/overloaded.h"
#include "files/drawing-file.h"

namespace {

// One write of the whole line, so that lines of concurrent writers do not
// mix, and no allocation, so that it still works when memory has run out.
void logFailure(std::string_view action, std::string_view path, std::string_view reason)
{
    const std::string_view parts[] = {"tessella: cannot ", action, " ", path, ": ", reason, "\n"};
    iovec pieces[std::size(parts)];
    for (std::size_t i = 0; i < std::size(parts); ++i) {
        pieces[i] = {const_cast<char*>(parts[i].data()), parts[i].size()};
    }
    // A line that cannot be told is not a failure of the request.
    while (::writev(STDERR_FILENO, pieces, static_cast<int>(std::size(pieces))) < 0 && errno == EINTR) {
    }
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
        if (std::optional<FileError> error = writeFile(path, triangles, giveUp); error && !gaveWay) {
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
