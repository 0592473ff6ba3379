#pragma once

#include <chrono>
#include <optional>
#include <variant>
#include <vector>

#include "app/input-dispatch.h"
#include "app/scene-decisions.h"

// What the render loop decides between its passes, beside what the scene
// decides about its pictures: when to wait for the editor's answer to input,
// what to do next, whether to poll or sleep, and what a change of size still
// owes the window system. Pure: the loop hands in what happened and carries
// out the ops that come back.

// Input read between slices gets this long for the editor's answer before
// the next slice, so that its result shows first. A press mostly has one,
// and a triangle it completes in a large drawing takes the editor a few
// milliseconds on a busy machine; other input (a pointer move within a
// cell, a release) mostly has none, and each such wait holds the redraw up.
inline constexpr std::chrono::milliseconds PRESS_ANSWER_WAIT{20};
inline constexpr std::chrono::milliseconds ANSWER_WAIT{5};

// What a resize still owes. The window system's buffers of a size the
// window has left are let go only at the second frame after the change,
// which is then drawn whole; after a large size the renderer's batches may
// still keep them, and pictures of that size, until each batch is reused,
// once, at the frame after that.
struct NothingOwed {
    bool operator==(const NothingOwed&) const = default;
};
struct SecondFrameOwed {
    bool thenReuseBatches = false;
    bool operator==(const SecondFrameOwed&) const = default;
};
struct BatchesToReuse {
    bool operator==(const BatchesToReuse&) const = default;
};
using ResizeDebt = std::variant<NothingOwed, SecondFrameOwed, BatchesToReuse>;

struct LoopModel {
    DrawnArea area;
    ResizeDebt resizeDebt;
    // The editor's answer to input read during a redraw is awaited until
    // then; kept once past, until a command or a slice ends the wait.
    std::optional<SceneClock::time_point> answerBy;
    bool operator==(const LoopModel&) const = default;
};

// What came: the area drawn, read each pass; a command taken;
// a frame swapped onto the screen; a slice of a redraw drawn; the input
// the window system handed over while the loop polled or slept, with
// whether a redraw still had slices left then.
struct SizeRead {
    DrawnArea area;
};
struct CommandTaken {};
struct FrameShown {};
struct SliceDrawn {};
struct InputRead {
    Dispatched before;
    Dispatched after;
    bool sliceLeft = false;
    SceneClock::time_point now{};
};
using LoopEvent = std::variant<SizeRead, CommandTaken, FrameShown, SliceDrawn, InputRead>;

// What to carry out: draw the next frame whole, as after lost contents;
// have the renderer reuse every batch; tell the scene input came at a time.
struct WantFrame {
    bool operator==(const WantFrame&) const = default;
};
struct ReuseBatches {
    bool operator==(const ReuseBatches&) const = default;
};
struct InputCame {
    SceneClock::time_point at{};
    bool operator==(const InputCame&) const = default;
};
using LoopOp = std::variant<WantFrame, ReuseBatches, InputCame>;

struct LoopStep {
    LoopModel model;
    std::vector<LoopOp> ops;
    bool operator==(const LoopStep&) const = default;
};
LoopStep step(LoopModel model, const LoopEvent& event);

// Whether the editor's answer is still awaited at now: progress frames are
// held back meanwhile, since one would hold the answer up.
bool answerAwaited(const LoopModel& model, SceneClock::time_point now);

// What a pass does once no command waits: a frame if one is due, else the
// wait for the editor's answer (for the time left), else a slice if a
// redraw has one left, else nothing.
struct DrawFrame {
    bool operator==(const DrawFrame&) const = default;
};
struct WaitForAnswer {
    SceneClock::duration left{};
    bool operator==(const WaitForAnswer&) const = default;
};
struct DrawSlice {
    bool operator==(const DrawSlice&) const = default;
};
struct NoWork {
    bool operator==(const NoWork&) const = default;
};
using LoopWork = std::variant<DrawFrame, WaitForAnswer, DrawSlice, NoWork>;
LoopWork nextWork(const LoopModel& model, bool frameDue, bool sliceLeft, SceneClock::time_point now);

// After the work, events are polled while work is left (a slice, or a frame
// due), else waited for: a put on the draw queue or any input ends the wait.
// A size still owed to the editor is sent again after a short wait, since
// no event may come to end a long one.
enum class EventRead { Poll, Wait, WaitToResend };
EventRead eventRead(bool sliceLeft, bool frameDue, bool sizeOwed);
