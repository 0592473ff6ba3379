/*
 * The editor's message loop: each message taken goes with the current state to update, and the
 * state that comes back is the one the next message meets.
 */
#include "editor/editor-task.h"

#include <optional>
#include <utility>
#include <variant>

EditorState runEditorTask(EditorState state, Queue<EditorMessage>& inputQueue, Queue<DrawCommand>& drawQueue,
                   Queue<FileRequest>& fileQueue)
{
    while (std::optional<EditorMessage> message = inputQueue.take()) {
        Transition next = update(state, *message);
        // A transition without output can still carry a changed state, so the state is stored
        // first.
        state = std::move(next.state);
        if (!next.output) {
            continue;
        }
        if (DrawCommand* command = std::get_if<DrawCommand>(&*next.output)) {
            drawQueue.put(std::move(*command));
        } else {
            fileQueue.put(std::move(std::get<FileRequest>(*next.output)));
        }
    }
    return state;
}
