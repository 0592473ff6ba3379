#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "editor/messages.h"

struct FilePaths {
    std::string drawing; // saved and loaded
    std::string source;  // exported
};

// Serves one request. Only a load answers, with DrawingLoaded or LoadFailed,
// whatever kept it from reading the file. A failure of any request, running
// out of memory included, is told in one line on stderr and leaves the files
// as they were.
void serveFileRequest(const FileRequest& request, const FilePaths& paths,
                      const std::function<void(EditorMessage)>& answer);

// What the file task needs of its queues: a take that waits for the next
// request and gives nothing once none will come, and a put for the answers.
template <typename Q>
concept FileRequestSource = requires(Q& queue)
{
    {
        queue.take()
        } -> std::same_as<std::optional<FileRequest>>;
};
template <typename Q>
concept EditorMessageSink = requires(Q& queue, EditorMessage message)
{
    queue.put(std::move(message));
};

// Serves the editor's requests one at a time, in order, until the file queue
// is closed and drained.
template <FileRequestSource Requests, EditorMessageSink Answers>
void runFileTask(Requests& fileQueue, Answers& inputQueue,
                 const FilePaths& paths = {"fonts/lower-case-z.tsl", "fonts/lower-case-z.sml"})
{
    while (std::optional<FileRequest> request = fileQueue.take()) {
        serveFileRequest(*request, paths, [&](EditorMessage message) { inputQueue.put(std::move(message)); });
    }
}
