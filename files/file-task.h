#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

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
// as they were. A save or export asks superseded, if given, before each piece
// of its text: once that answers true it stops, quietly, and leaves its file
// as it was.
void serveFileRequest(const FileRequest& request, const FilePaths& paths, const LoadAnswer& answer,
                      const std::function<bool()>& superseded = {});

// Whether request need not be served because of the requests that wait after
// it, oldest first: a save when another save comes before any load, so that
// only the newest of a run of saves is written and every load still reads
// what the saves before it wrote; an export likewise. A load always is served.
template <typename Requests>
bool isSuperseded(const FileRequest& request, const Requests& later)
{
    if (std::holds_alternative<LoadDrawing>(request)) {
        return false;
    }
    for (const FileRequest& next : later) {
        if (std::holds_alternative<LoadDrawing>(next)) {
            return false;
        }
        if (next.index() == request.index()) {
            return true;
        }
    }
    return false;
}

// What the file task needs of its queues: a take that waits for the next
// request and gives nothing once none will come, a look at the requests
// still waiting, and room for an answer reserved ahead of its put.
template <typename Q>
concept FileRequestSource = requires(Q& queue)
{
    {
        queue.take()
        } -> std::same_as<std::optional<FileRequest>>;
    {
        queue.peek([](const auto& waiting) { return isSuperseded(LoadDrawing{}, waiting); })
        } -> std::same_as<bool>;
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
// is closed and drained, skipping those that requests waiting behind them
// supersede. A save or export also gives way, part written, to one that
// supersedes it while it is written, so that a close after many saves of a
// large drawing waits for about one.
template <FileRequestSource Requests, EditorMessageSink Answers>
void runFileTask(Requests& fileQueue, Answers& inputQueue,
                 const FilePaths& paths = {"fonts/lower-case-z.tsl", "fonts/lower-case-z.sml"})
{
    typename Answers::Room room;
    const LoadAnswer answer{[&] { room = inputQueue.reserve(); },
                            [&](EditorMessage message) { inputQueue.put(room, std::move(message)); }};
    while (std::optional<FileRequest> request = fileQueue.take()) {
        auto superseded = [&] {
            return fileQueue.peek([&](const auto& waiting) { return isSuperseded(*request, waiting); });
        };
        if (superseded()) {
            continue;
        }
        serveFileRequest(*request, paths, answer, superseded);
    }
}
