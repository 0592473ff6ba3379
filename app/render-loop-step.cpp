/*
 * Advances a LoopModel by one event and returns it with the ops the caller is to carry out;
 * nothing here touches the window or GL itself. Two pieces of state run through it: the resize
 * debt, set by a change of size and paid off as frames are shown, and the deadline for the
 * editor's answer, which nextWork weighs against a due frame and a waiting slice.
 */
#include "app/render-loop-step.h"

#include <algorithm>

#include "common/overloaded.h"

namespace {

LoopStep sizeRead(LoopModel model, const SizeRead& read)
{
    if (sameSize(read.area, model.area)) {
        model.area = read.area;
        return {std::move(model), {}};
    }
    // model.area is still the size being left, so this must come before the new area is stored. A
    // reuse already owed carries over: large to small to smaller, with no frame between, still
    // ends in ReuseBatches.
    const bool reuse = std::holds_alternative<BatchesToReuse>(model.resizeDebt) ||
                       (std::holds_alternative<SecondFrameOwed>(model.resizeDebt) &&
                        std::get<SecondFrameOwed>(model.resizeDebt).thenReuseBatches) ||
                       pixelsOf(model.area) >= LARGE_PICTURE_PIXELS;
    model.resizeDebt = SecondFrameOwed{reuse};
    model.area = read.area;
    return {std::move(model), {}};
}

// After a resize the first frame shown asks for a second; that one asks for ReuseBatches if it is
// owed, and a third asks for nothing.
LoopStep frameShown(LoopModel model)
{
    std::vector<LoopOp> ops;
    if (const auto* owed = std::get_if<SecondFrameOwed>(&model.resizeDebt)) {
        ops.push_back(WantFrame{});
        model.resizeDebt = owed->thenReuseBatches ? ResizeDebt{BatchesToReuse{}} : ResizeDebt{NothingOwed{}};
    } else if (std::holds_alternative<BatchesToReuse>(model.resizeDebt)) {
        // The window's back buffer, cleared, is drawn whole before the next swap.
        ops.push_back(ReuseBatches{});
        model.resizeDebt = NothingOwed{};
    }
    return {std::move(model), std::move(ops)};
}

LoopStep inputRead(LoopModel model, const InputRead& read)
{
    std::vector<LoopOp> ops;
    // A release shows nothing new, so slices need not shorten for it.
    if (read.after.events - read.after.releases != read.before.events - read.before.releases) {
        ops.push_back(InputCame{read.now});
    }
    // A press lengthens a shorter wait under way; other input never
    // lengthens one, so that a stream of pointer moves cannot stop a redraw.
    const bool pressed = read.after.presses != read.before.presses;
    if (read.after != read.before && read.sliceLeft && (!model.answerBy || pressed)) {
        const auto by = read.now + (pressed ? PRESS_ANSWER_WAIT : ANSWER_WAIT);
        // A move at 0 ms sets the deadline to 5 ms; a press at 3 ms then puts it off to 23 ms.
        model.answerBy = model.answerBy ? std::max(*model.answerBy, by) : by;
    }
    return {std::move(model), std::move(ops)};
}

} // namespace

LoopStep step(LoopModel model, const LoopEvent& event)
{
    return std::visit(Overloaded{
                          [&](const SizeRead& read) { return sizeRead(std::move(model), read); },
                          [&](const FrameShown&) { return frameShown(std::move(model)); },
                          [&](const InputRead& read) { return inputRead(std::move(model), read); },
                          [&](const auto&) {
                              // A command or a slice ends the wait for an answer.
                              model.answerBy.reset();
                              return LoopStep{std::move(model), {}};
                          },
                      },
                      event);
}

// A deadline that has passed stays set, so later pointer moves start no new wait until a command
// or a slice clears it.
bool answerAwaited(const LoopModel& model, SceneClock::time_point now)
{
    return model.answerBy && now < *model.answerBy;
}

LoopWork nextWork(const LoopModel& model, bool frameDue, bool sliceLeft, SceneClock::time_point now)
{
    if (frameDue) {
        return DrawFrame{};
    }
    if (answerAwaited(model, now)) {
        // Reached only with a deadline set and still ahead, so the time left is above zero.
        return WaitForAnswer{*model.answerBy - now};
    }
    return sliceLeft ? LoopWork{DrawSlice{}} : LoopWork{NoWork{}};
}

EventRead eventRead(bool sliceLeft, bool frameDue, bool sizeOwed)
{
    if (sliceLeft || frameDue) {
        return EventRead::Poll;
    }
    return sizeOwed ? EventRead::WaitToResend : EventRead::Wait;
}
