#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "app/draw-command.h"
#include "app/input-dispatch.h"
#include "app/scene-decisions.h"

// The render side as one value and one pure step: everything it keeps
// between frames is a RenderModel; what happens to it (a size read, a
// command, a pass with nothing queued, what a GL operation reported) is a
// RenderEvent; renderStep returns the next model and what GL is to do, as
// RenderOps, which app/render-ops carries out and nothing else decides.

// Input read between slices gets this long for the editor's answer before
// the next slice, so that its result shows first. A press mostly has one,
// and a triangle it completes in a large drawing takes the editor a few
// milliseconds on a busy machine; other input (a pointer move within a
// cell, a release) mostly has none, and each such wait holds the redraw up.
inline constexpr std::chrono::milliseconds PRESS_ANSWER_WAIT{20};
inline constexpr std::chrono::milliseconds ANSWER_WAIT{5};
// How long a frame put off for want of memory waits before its next try,
// unless input comes first.
inline constexpr std::chrono::milliseconds FRAME_RETRY{100};
// The longest wait between two tries at making the window's buffers again.
inline constexpr std::chrono::seconds REMAKE_WAIT_MOST{10};
// As often as a size the editor had no memory for is handed to it again.
inline constexpr std::chrono::milliseconds SIZE_RESEND{10};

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

// The renderer builds its copy code at the first copy of each kind; the
// first frame shown is followed by copies on tiny pictures, unless pictures
// were in use by then.
enum class CopiesWarm { NotYet, Done };

// Whether what the window shows is behind the commands applied: it is not;
// a frame is wanted; or one that found no room to finish is put off until
// a time, or until input or a command comes.
struct FrameCurrent {
    bool operator==(const FrameCurrent&) const = default;
};
struct FrameWanted {
    bool operator==(const FrameWanted&) const = default;
};
struct FramePutOff {
    SceneClock::time_point until{};
    bool operator==(const FramePutOff&) const = default;
};
using FrameNeed = std::variant<FrameCurrent, FrameWanted, FramePutOff>;

// What is known of the GL driver's buffers for the window at the area's
// size. A software driver that finds no memory for them at a new size says
// nothing, keeps drawing at the old size and tries again only when it sees
// the size change; that can happen only where address space is short. So
// they are checked there on the first frames at a size, and once seen
// stale, on every frame, made again (the window nudged) at remakeAt, each
// try later than the one before, until they fit.
struct BuffersUnchecked {
    bool operator==(const BuffersUnchecked&) const = default;
};
struct BuffersFit {
    bool operator==(const BuffersFit&) const = default;
};
struct BuffersStale {
    int tries = 0; // made again so far
    SceneClock::time_point remakeAt{};
    bool operator==(const BuffersStale&) const = default;
};
using WindowBuffers = std::variant<BuffersUnchecked, BuffersFit, BuffersStale>;

struct RenderModel {
    DrawnArea area;
    HeldLayers layers;
    bool plainOnly = false; // every frame draws every layer
    Phase phase;
    FrameNeed frame = FrameWanted{};
    double slicePixels = FIRST_SLICE_PIXELS;
    SceneClock::time_point lastInput{}; // releases aside
    Dispatched dispatched;              // the input counted when last read
    // The editor's answer to input read during a redraw is awaited until
    // then; kept once past, until a command or a slice ends the wait.
    std::optional<SceneClock::time_point> answerBy;
    ResizeDebt resizeDebt;
    CopiesWarm copiesWarm = CopiesWarm::NotYet;
    bool noPictureSaid = false; // that no picture can be made at some size, said once a run
    WindowBuffers windowBuffers;
    bool staleBuffersSaid = false; // that the window's buffers were kept stale, said once a run
    bool operator==(const RenderModel&) const = default;
};

// The model the render loop starts from: the grid's first vertices are in
// its layer already.
RenderModel makeRenderModel(int initialGridFloats, const DrawnArea& area, bool plainOnly);

// What a command decides before anything is drawn for it.
struct CommandPlan {
    CommandChange change;
    Drawing next = Drawing::Plain;
    std::optional<RepaintBoxes> repaint;
    std::optional<Repaint> way;
    bool gridAlone = false;
    std::optional<int> frontFrom; // the front is drawn from the layers first, from this triangle
    bool operator==(const CommandPlan&) const = default;
};

// What waits for a picture's storage: a command, a slice, or a frame whose
// source frameBegun has taken already.
struct CommandWaiting {
    DrawCommand command;
    CommandPlan plan;
    SceneClock::time_point now{};
    bool operator==(const CommandWaiting&) const = default;
};
struct SliceWaiting {
    bool operator==(const SliceWaiting&) const = default;
};
struct FrameWaiting {
    FrameSource source = FrameSource::Front;
    bool operator==(const FrameWaiting&) const = default;
};
using Waiting = std::variant<CommandWaiting, SliceWaiting, FrameWaiting>;

// How storage for a picture turned out: made, with room left for the
// driver to draw on it; its names not made for want of memory; or no
// storage (or no room) at this size.
enum class Readiness { Ready, NoNames, NoStorage };

// The events:
// - WindowRead: what the window system's events left, read at the start of
//   each pass: the area drawn, the input counted, whether the contents were
//   lost;
// - CommandTaken: a command off the draw queue;
// - PassIdle: a pass with no command queued, at now: a frame, a slice or
//   nothing;
// - PictureReadied: how a ReadyPicture turned out, with what waited for it;
// - LayersLost: GL took fewer vertices than the arrays hold;
// - FrameUnfinished: a plain frame found no room to finish;
// - SliceDrawn: a slice that cost pixels took this long, done at at;
// - FrameShown: the frame is on screen at at.
struct WindowRead {
    DrawnArea area;
    Dispatched dispatched;
    bool contentsLost = false;
    SceneClock::time_point now{};
};
struct CommandTaken {
    DrawCommand command;
    SceneClock::time_point now{};
};
struct PassIdle {
    SceneClock::time_point now{};
};
struct PictureReadied {
    PictureRole role = PictureRole::Front;
    Readiness readiness = Readiness::Ready;
    Waiting waiting;
};
struct LayersLost {
    LayerCounts counts;
    SceneClock::time_point at{};
};
struct FrameUnfinished {
    SceneClock::time_point at{};
};
struct SliceDrawn {
    double pixels = 0.0;
    std::chrono::nanoseconds took{0};
    SceneClock::time_point at{};
};
// What a frame's check of the window's buffers found: none was made (none
// asked, or address space was not short), the buffers are the area's size,
// or they are not.
enum class BuffersSeen { NotChecked, Fit, Stale };
struct FrameShown {
    SceneClock::time_point at{};
    BuffersSeen buffers = BuffersSeen::NotChecked;
};
using RenderEvent = std::variant<WindowRead, CommandTaken, PassIdle, PictureReadied, LayersLost, FrameUnfinished,
                                 SliceDrawn, FrameShown>;

// What is drawn: white, the grid and the triangles from first to end (what
// a picture holds), the grid's first gridVertices if given (as the layer
// held it before an upload the same ops make); triangles from first to end;
// the grid. Markers go only on frames, never on a picture.
struct PictureOf {
    int first = 0;
    int end = 0;
    std::optional<int> gridVertices;
    bool operator==(const PictureOf&) const = default;
};
struct TrianglesOf {
    int first = 0;
    int end = 0;
    bool operator==(const TrianglesOf&) const = default;
};
struct GridOf {
    bool operator==(const GridOf&) const = default;
};
using Drawn = std::variant<PictureOf, TrianglesOf, GridOf>;

// The ops, all at the drawn area's size:
// - ReadyPicture: storage for a picture, its names first made if none,
//   with room for the driver; reports PictureReadied, with what waits;
// - FreePictures: every picture's storage, the drawing using it waited for;
// - ReleaseShownCopy: the shown copy's storage alone;
// - SwapFrontAndBack: the back, complete, becomes the front;
// - Upload: the layers the model's arrays replaced, the triangles' first
//   unchangedTriangleFloats there already; reports LayersLost if GL took
//   fewer vertices;
// - DrawOnPicture: on a picture, within a box if given;
// - PlainFrame: a frame of every layer from triangle first on, drawn in
//   pieces if asked; reports FrameUnfinished without room to finish;
// - ClearWindow: white over the whole window, beyond the drawn area too;
// - ShowPicture: the picture into the window (the shown copy drawn, another
//   copied), then the markers on it;
// - CopyPicture: one picture into another, whole or within a box, samples
//   resolved;
// - FinishSlice: waits for the drawing given; reports SliceDrawn;
// - Present: swaps the window's buffers; reports FrameShown;
// - ReuseBatches: has the renderer reuse every batch;
// - WarmUpCopies: the copies frames make, on tiny pictures, freed after;
// - ReleaseReserve: gives the memory reserve back, for the plain frames
//   drawn without a picture;
// - SayOutOfMemory, SayNoPicture: one line on stderr each; the first gives
//   the memory reserve back too, as running out of memory always does.
struct ReadyPicture {
    PictureRole role = PictureRole::Front;
    Waiting waiting;
    bool operator==(const ReadyPicture&) const = default;
};
struct FreePictures {
    bool operator==(const FreePictures&) const = default;
};
struct ReleaseShownCopy {
    bool operator==(const ReleaseShownCopy&) const = default;
};
struct SwapFrontAndBack {
    bool operator==(const SwapFrontAndBack&) const = default;
};
struct Upload {
    bool grid = false;
    bool triangles = false;
    bool markers = false;
    int unchangedTriangleFloats = 0;
    bool operator==(const Upload&) const = default;
};
struct DrawOnPicture {
    PictureRole role = PictureRole::Front;
    Drawn drawn;
    std::optional<PixelBox> within;
    bool operator==(const DrawOnPicture&) const = default;
};
struct PlainFrame {
    int first = 0;
    bool inPieces = false;
    bool operator==(const PlainFrame&) const = default;
};
struct ClearWindow {
    bool operator==(const ClearWindow&) const = default;
};
struct ShowPicture {
    PictureRole role = PictureRole::Front;
    bool operator==(const ShowPicture&) const = default;
};
struct CopyPicture {
    PictureRole from = PictureRole::Front;
    PictureRole to = PictureRole::Back;
    std::optional<PixelBox> within;
    bool operator==(const CopyPicture&) const = default;
};
struct FinishSlice {
    double pixels = 0.0;
    bool operator==(const FinishSlice&) const = default;
};
// The frame put on screen, the window's buffers checked before as asked:
// never, only where address space is short, or always.
enum class BufferCheck { Never, WhereShort, Always };
struct Present {
    BufferCheck check = BufferCheck::Never;
    bool operator==(const Present&) const = default;
};
// The driver made to make the window's buffers again at its size.
struct RemakeWindowBuffers {
    bool operator==(const RemakeWindowBuffers&) const = default;
};
struct ReuseBatches {
    bool operator==(const ReuseBatches&) const = default;
};
struct WarmUpCopies {
    bool operator==(const WarmUpCopies&) const = default;
};
struct ReleaseReserve {
    bool operator==(const ReleaseReserve&) const = default;
};
struct SayOutOfMemory {
    const char* what = "";
    bool operator==(const SayOutOfMemory&) const = default;
};
struct SayNoPicture {
    Viewport at;
    bool operator==(const SayNoPicture&) const = default;
};
using RenderOp = std::variant<ReadyPicture, FreePictures, ReleaseShownCopy, SwapFrontAndBack, Upload, DrawOnPicture,
                              PlainFrame, ClearWindow, ShowPicture, CopyPicture, FinishSlice, Present, ReuseBatches,
                              WarmUpCopies, ReleaseReserve, SayOutOfMemory, SayNoPicture, RemakeWindowBuffers>;

// Keeps the arrays the command brings (taking them from it) as what the
// layers hold, with the counts GL holds once they are uploaded; what is to
// be uploaded.
Upload keepArrays(HeldLayers& layers, DrawCommand& command, int unchangedTriangleFloats);

struct RenderStep {
    RenderModel model;
    std::vector<RenderOp> ops;
};
// The ops go on the list given, emptied first: the render loop hands the
// same list in each time, made with room for OPS_ROOM, so that a step
// allocates nothing, also while memory runs short. No step asks for more:
// boxes come from the grid's lines at most, each drawn on three pictures.
inline constexpr std::size_t OPS_ROOM = 256;
RenderStep renderStep(RenderModel model, RenderEvent event, std::vector<RenderOp> ops = {});

// Whether a redraw still has slices to draw.
bool sliceLeft(const RenderModel& model);

// Whether a frame is to be made at now.
bool frameDue(const RenderModel& model, SceneClock::time_point now);

// How the loop reads the window system's events once a pass is done:
// polled while work is left, else waited for until a time (the editor's
// answer awaited, a frame put off, a size still owed to the editor,
// which no event may come to end), else waited for without end: a put on
// the draw queue or any input ends every wait.
struct PollEvents {
    bool operator==(const PollEvents&) const = default;
};
struct WaitUntil {
    SceneClock::time_point until{};
    bool operator==(const WaitUntil&) const = default;
};
struct WaitForEvents {
    bool operator==(const WaitForEvents&) const = default;
};
using EventRead = std::variant<PollEvents, WaitUntil, WaitForEvents>;
EventRead eventRead(const RenderModel& model, SceneClock::time_point now, bool sizeOwed);
