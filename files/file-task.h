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

// Where the answer of a load goes. Room for it is made before the load is
// served: making room may run out of memory, giving the answer into it never
// does, and the editor waits for an answer to every load.
struct LoadAnswer {
    std::function<void()> makeRoom;
    std::function<void(EditorMessage)> give;
};

// Serves one request. Only a load answers, with DrawingLoaded or LoadFailed,
// whatever kept it from reading the file. A failure of any request, running
// out of memory included, is told in one line on stderr and leaves the files
// as they were.
void serveFileRequest(const FileRequest& request, const FilePaths& paths, const LoadAnswer& answer);

// What the file task needs of its queues: a take that waits for the next
// request and gives nothing once none will come, and room for an answer
// reserved ahead of its put.
template <typename Q>
concept FileRequestSource = requires(Q& queue)
{
    {
        queue.take()
        } -> std::same_as<std::optional<FileRequest>>;
};
template <typename Q>
concept EditorMessageSink = requires(Q& queue, typename Q::Room& room, EditorMessage message)
{
    {
        queue.reserve()
        } -> std::same_as<typename Q::Room>;
    queue.put(room, std::move(message));
};

// Serves the editor's requests one at a time, in order, until the file queue
// is closed and drained.
template <FileRequestSource Requests, EditorMessageSink Answers>
void runFileTask(Requests& fileQueue, Answers& inputQueue,
                 const FilePaths& paths = {"fonts/lower-case-z.tsl", "fonts/lower-case-z.sml"})
{
    typename Answers::Room room;
    const LoadAnswer answer{[&] { room = inputQueue.reserve(); },
                            [&](EditorMessage message) { inputQueue.put(room, std::move(message)); }};
    while (std::optional<FileRequest> request = fileQueue.take()) {
        serveFileRequest(*request, paths, answer);
    }
}
