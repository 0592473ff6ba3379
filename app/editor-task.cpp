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

// One message through step and its outputs sent. The drawing is kept, and
// with it every unsaved edit: a message too large for the memory left (a
// huge layer to build) is only skipped, with one line, and false returned.
bool handle(EditorState& state, const EditorMessage& message, EditorUpdate step, Queue<DrawCommand>& drawQueue,
            Queue<FileRequest>& fileQueue)
{
    try {
        Transition next = step(state, message);
        send(next, drawQueue, fileQueue);
        state = std::move(next.state);
        return true;
    } catch (const std::bad_alloc& failure) {
        std::fprintf(stderr, "tessella: out of memory: %s\n", failure.what());
        return false;
    }
}

} // namespace

EditorState runEditorTask(EditorState state, Queue<EditorMessage>& inputQueue, Queue<DrawCommand>& drawQueue,
                          Queue<FileRequest>& fileQueue, EditorUpdate step)
{
    // Past the close, the answers of unanswered loads still come: the saves
    // and exports held behind them are then sent instead of lost.
    while (std::optional<EditorMessage> message = inputQueue.take(!state.unansweredLoads.empty())) {
        // A loaded drawing too large to show still answers its load, as a
        // failed one: the drawing stays, and what was held behind it goes.
        if (!handle(state, *message, step, drawQueue, fileQueue) && std::holds_alternative<DrawingLoaded>(*message)) {
            handle(state, LoadFailed{}, step, drawQueue, fileQueue);
        }
    }
    return state;
}
