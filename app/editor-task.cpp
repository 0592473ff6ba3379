#include "app/editor-task.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <new>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "app/memory-reserve.h"
#include "common/overloaded.h"

namespace {

// Between tries of a message that must go through, for memory to come back.
constexpr std::chrono::milliseconds RETRY_WAIT{10};

// Room on each queue for every output of one transition.
struct OutputRoom {
    Queue<DrawCommand>::Room draws;
    Queue<FileRequest>::Room files;
};

OutputRoom roomFor(const Transition& next)
{
    const bool draws = next.output && std::holds_alternative<DrawCommand>(*next.output);
    const std::size_t files = next.released.size() + (next.output && !draws ? 1 : 0);
    return {Queue<DrawCommand>::reserve(draws ? 1 : 0), Queue<FileRequest>::reserve(files)};
}

void send(Transition& next, OutputRoom& room, Queue<DrawCommand>& drawQueue, Queue<FileRequest>& fileQueue) noexcept
{
    if (next.output) {
        std::visit(Overloaded{
                       [&](DrawCommand& command) { drawQueue.put(room.draws, std::move(command)); },
                       [&](FileRequest& request) { fileQueue.put(room.files, std::move(request)); },
                   },
                   *next.output);
    }
    for (FileRequest& request : next.released) {
        fileQueue.put(room.files, std::move(request));
    }
}

// One message through step and its outputs sent. The drawing is kept, and
// with it every unsaved edit: a message too large for the memory left (a
// huge layer to build) is only skipped, with one line unless told otherwise,
// and false returned. Its outputs go out all or none, and with the state
// kept, so that the window, the file task and the state never disagree.
bool handle(EditorState& state, const EditorMessage& message, EditorUpdate step, Queue<DrawCommand>& drawQueue,
            Queue<FileRequest>& fileQueue, bool tellFailure = true)
{
    static_assert(std::is_nothrow_move_assignable_v<EditorState>);
    try {
        Transition next = step(state, message);
        OutputRoom room = roomFor(next);
        send(next, room, drawQueue, fileQueue);
        state = std::move(next.state);
        return true;
    } catch (const std::bad_alloc& failure) {
        if (tellFailure) {
            sayOutOfMemory(failure.what());
        }
        return false;
    }
}

bool answersALoad(const EditorMessage& message)
{
    return std::holds_alternative<DrawingLoaded>(message) || std::holds_alternative<LoadFailed>(message);
}

// A later size stands for this one; past the close nothing more is drawn.
bool resizeNoLongerNeeded(Queue<EditorMessage>& inputQueue)
{
    return inputQueue.peek([](const auto& waiting) {
        return std::any_of(waiting.begin(), waiting.end(),
                           [](const EditorMessage& m) { return std::holds_alternative<Resize>(m); });
    }) || inputQueue.isClosed();
}

// A size that another follows at once is never drawn: in a burst of
// resizes, laying the canvas out for each would fill memory with layers of
// sizes the window has left, and the driver would then find no room for
// the window's own buffers at the size it is drawn at.
bool replacedAtOnce(const EditorMessage& message, Queue<EditorMessage>& inputQueue)
{
    return std::holds_alternative<Resize>(message) && inputQueue.peek([](const auto& waiting) {
        return !waiting.empty() && std::holds_alternative<Resize>(waiting.front());
    });
}

} // namespace

EditorState runEditorTask(EditorState state, Queue<EditorMessage>& inputQueue, Queue<DrawCommand>& drawQueue,
                          Queue<FileRequest>& fileQueue, EditorUpdate step)
{
    // Past the close, the answers of unanswered loads still come: the
    // requests held behind them are then sent instead of lost.
    while (std::optional<EditorMessage> message = inputQueue.take(state.sentLoads > 0)) {
        if (replacedAtOnce(*message, inputQueue)) {
            continue;
        }
        if (handle(state, *message, step, drawQueue, fileQueue)) {
            continue;
        }
        if (std::holds_alternative<Resize>(*message)) {
            // The render loop draws at the window's size as soon as it has
            // it: a size left untaken would have the canvas drawn for one
            // size and picked at another. So it is tried until it goes
            // through, the render loop giving back the pictures of sizes it
            // has left meanwhile, unless a later size makes it moot.
            while (!resizeNoLongerNeeded(inputQueue) && !handle(state, *message, step, drawQueue, fileQueue, false)) {
                std::this_thread::sleep_for(RETRY_WAIT);
            }
            continue;
        }
        if (!answersALoad(*message)) {
            continue;
        }
        // An answer that could not be handled (a loaded drawing too large to
        // show) still answers its load, as a failed one: the drawing stays and
        // what was held behind it goes. That needs little memory, so it is
        // tried until it goes through; a load left unanswered would hold
        // every later request for ever.
        while (!handle(state, LoadFailed{}, step, drawQueue, fileQueue, false)) {
            std::this_thread::sleep_for(RETRY_WAIT);
        }
    }
    return state;
}
