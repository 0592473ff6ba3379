#include "app/editor-task.h"

#include <cstdio>
#include <new>
#include <optional>
#include <utility>

#include "editor/overloaded.h"

namespace {

void send(Transition& next, Queue<DrawCommand>& drawQueue, Queue<FileRequest>& fileQueue)
{
    if (next.output) {
        std::visit(Overloaded{
                       [&](DrawCommand& command) { drawQueue.put(std::move(command)); },
                       [&](FileRequest& request) { fileQueue.put(std::move(request)); },
                   },
                   *next.output);
    }
    for (FileRequest& request : next.released) {
        fileQueue.put(std::move(request));
    }
}

} // namespace

EditorState runEditorTask(EditorState state, Queue<EditorMessage>& inputQueue, Queue<DrawCommand>& drawQueue,
                          Queue<FileRequest>& fileQueue, EditorUpdate step)
{
    while (std::optional<EditorMessage> message = inputQueue.take()) {
        // The drawing is kept, and with it every unsaved edit: a message too
        // large for the memory left (a huge layer to build) is only skipped.
        try {
            Transition next = step(state, *message);
            send(next, drawQueue, fileQueue);
            state = std::move(next.state);
        } catch (const std::bad_alloc& failure) {
            std::fprintf(stderr, "tessella: out of memory: %s\n", failure.what());
        }
    }
    return state;
}
