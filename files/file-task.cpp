#include "files/file-task.h"

#include <cstdio>

#include "files/drawing-file.h"

namespace {

// One write of the whole line, so that lines of concurrent writers do not mix.
void logFailure(const char* action, const std::string& path, const std::string& reason)
{
    std::string line = std::string("tessella: cannot ") + action + " " + path + ": " + reason + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

struct Server {
    Queue<EditorMessage>& inputQueue;
    const FilePaths& paths;
    FileTaskSummary& summary;

    void operator()(const SaveDrawing& request) const
    {
        ++summary.saves.served;
        if (std::optional<FileError> error = writeDrawingFile(paths.drawing, request.triangles)) {
            ++summary.saves.failed;
            logFailure("save", paths.drawing, error->reason);
        }
    }

    void operator()(const ExportDrawing& request) const
    {
        ++summary.exports.served;
        if (std::optional<FileError> error = writeSourceExport(paths.source, request.triangles)) {
            ++summary.exports.failed;
            logFailure("export", paths.source, error->reason);
        }
    }

    void operator()(const LoadDrawing&) const
    {
        ++summary.loads.served;
        DrawingFileResult result = readDrawingFile(paths.drawing);
        if (TriangleList* triangles = std::get_if<TriangleList>(&result)) {
            inputQueue.put(DrawingLoaded{std::move(*triangles)});
            return;
        }
        ++summary.loads.failed;
        if (const InvalidLine* invalid = std::get_if<InvalidLine>(&result)) {
            logFailure("load", paths.drawing, describe(*invalid));
            inputQueue.put(LoadFailed{});
        } else {
            // The editor has nothing to do about a missing or unreadable file.
            logFailure("load", paths.drawing, std::get<FileError>(result).reason);
        }
    }
};

} // namespace

FileTaskSummary runFileTask(Queue<FileRequest>& fileQueue, Queue<EditorMessage>& inputQueue, const FilePaths& paths)
{
    FileTaskSummary summary;
    Server server{inputQueue, paths, summary};
    while (std::optional<FileRequest> request = fileQueue.take()) {
        std::visit(server, *request);
    }
    return summary;
}
