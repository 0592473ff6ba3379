// update folded over a decoded message sequence, against a model of the pick
// history.
//
// The model keeps every point picked so far, oldest first, and a redo stack:
// a pick appends a point and clears the stack, Undo moves the last point onto
// it, Redo moves it back, DrawingLoaded replaces the history with the loaded
// points. The drawing is the history in groups of three, newest first, and the
// pending points are what is left over. A picked point is its grid index's
// lattice value, as the start-up layout gives it, at every size. The model
// also tracks size, grid, mouse and cursor, and the loads not yet answered with
// the saves and exports held behind each: after every message the state and
// the kind and size of what update sent, and of what it released, must match
// it, and at the end every save and export asked for has been sent once or is
// still held.

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "editor/layer-vertices.h"
#include "editor/layout.h"
#include "editor/picking.h"
#include "editor/state.h"

namespace {

// The entries stand in the order of EditorMessage's alternatives, because describeMessage looks a
// name up by variant index. The assertion below compares only the counts, so a reordering of the
// variant has to be carried over here by hand.
const char* const MESSAGE_NAMES[] = {
    "MouseDown", "MouseUp", "MouseMove",  "Resize", "CursorUp", "CursorDown", "CursorLeft",    "CursorRight", "Pick",
    "Undo",      "Redo",    "ToggleGrid", "Save",   "Load",     "Export",     "DrawingLoaded", "LoadFailed"};
static_assert(std::size(MESSAGE_NAMES) == std::variant_size_v<EditorMessage>);

// Counts the messages decoded from the current input. It is 0 while the start state is checked, so
// a failure there reports step 0 and "start".
std::size_t stepNumber = 0;
std::vector<EditorMessage> messagesSoFar; // described only on failure, to keep steps cheap

// Declared ahead of its definition because fail prints the message list through it.
std::string describeMessage(const EditorMessage& message);

// Prints the step, the message being handled and the whole sequence that led there, then aborts,
// which libFuzzer records as a crash together with its input. Being noreturn, it lets callers go
// on as if the condition held.
[[noreturn]] void fail(const char* what, const std::string& detail = {})
{
    const std::string last = messagesSoFar.empty() ? "start" : describeMessage(messagesSoFar.back());
    std::fprintf(stderr, "fuzz-editor: step %zu, %s: %s\n  %s\n  messages:", stepNumber, last.c_str(), what,
                 detail.c_str());
    for (const EditorMessage& message : messagesSoFar) {
        std::fprintf(stderr, " %s", describeMessage(message).c_str());
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

// The detail is built only on failure: steps must stay cheap.
#define REQUIRE(condition, ...)                                                                                        \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            fail(__VA_ARGS__);                                                                                         \
        }                                                                                                              \
    } while (false)

// Comparing bits tells 0.0 from -0.0 and lets a NaN equal itself, neither of which == on floats
// does.
std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

bool samePoint(const Point& a, const Point& b) { return bitsOf(a.x) == bitsOf(b.x) && bitsOf(a.y) == bitsOf(b.y); }

bool isFinite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

std::string describePoint(const Point& p)
{
    char text[96];
    // %a prints a float exactly in hexadecimal, so two values that differ only in the last bit
    // still look different in a report.
    std::snprintf(text, sizeof text, "(%a, %a)", double(p.x), double(p.y));
    return text;
}

// Same bits, any NaN matching any NaN: vertex data may hold NaNs at zero sizes.
bool sameFloats(const VertexArray& a, const VertexArray& b)
{
    // The length check comes first because the loop indexes both arrays by the size of the first.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(bitsOf(a[i]) == bitsOf(b[i]) || (std::isnan(a[i]) && std::isnan(b[i])))) {
            return false;
        }
    }
    return true;
}

// The defaults are what initialEditorState has to return, since checkState compares the two before
// the first message. Triangles, pending points and grid positions are not stored but derived from
// history and size on request, so they cannot fall out of step with them.
struct Model {
    int width = INITIAL_WIDTH;
    int height = INITIAL_HEIGHT;
    bool gridVisible = true;
    float mouseX = 0.0f;
    float mouseY = 0.0f;
    int cursorRow = 0;
    int cursorColumn = 0;
    std::vector<Point> history;    // every point picked so far, oldest first
    std::vector<Point> redo;       // the most recently undone point last
    int sentLoads = 0;             // loads sent and not yet answered
    std::vector<HeldRequest> held; // asked behind them, oldest first

    // With 7 points in the history there are 7 / 3 = 2 triangles, and 7 % 3 = 1 point is pending.
    std::size_t triangleCount() const { return history.size() / 3; }
    std::size_t pendingCount() const { return history.size() % 3; }

    // Computed anew from the current width and height at each call, so a Resize needs to change
    // only those two fields.
    CanvasGeometry geometry() const
    {
        const GridLayout layout = computeGridPositions(width, height);
        return {width, height, layout.columnXs, layout.rowYs};
    }

    // Newest first, as the state keeps them.
    std::vector<Triangle> triangles() const
    {
        std::vector<Triangle> out;
        // Counts down through the groups and also handles an empty history, where the body does
        // not run. With 7 points, k = 1 yields points 3 to 5 first, then k = 0 yields points 0 to
        // 2; point 6 is left to pending.
        for (std::size_t k = triangleCount(); k-- > 0;) {
            out.push_back({history[3 * k], history[3 * k + 1], history[3 * k + 2]});
        }
        return out;
    }

    // Takes the points after the last full group of three, oldest first: none, one or two of them.
    std::vector<Point> pending() const
    {
        return {history.begin() + std::ptrdiff_t(3 * triangleCount()), history.end()};
    }
};

TriangleList listOf(const std::vector<Triangle>& triangles) { return TriangleList(triangles.begin(), triangles.end()); }

// Flattens the variant into a vector so that it can be compared with Model::pending by size and
// index. A value that is neither One nor Two counts as no pending points.
std::vector<Point> pendingPoints(const PendingPoints& pending)
{
    if (const One* one = std::get_if<One>(&pending)) {
        return {one->first};
    }
    if (const Two* two = std::get_if<Two>(&pending)) {
        return {two->first, two->second};
    }
    return {};
}

bool sameLayout(const GridPositions& a, const GridPositions& b)
{
    for (int i = 0; i < GRID_POINTS; ++i) {
        if (bitsOf(a[i]) != bitsOf(b[i])) {
            return false;
        }
    }
    return true;
}

// Walks the list and the vector side by side and demands the same order, the same bits and the
// same length. The caller's text becomes the headline of the failure, since the same comparison
// serves the state, the layers' file requests and the released requests.
void checkTriangles(const TriangleList& actual, const std::vector<Triangle>& expected, const char* what)
{
    std::size_t i = 0;
    for (const Triangle& t : actual) {
        // Has to come before expected[i] is read: a list that is too long would otherwise run past
        // the end of the vector.
        REQUIRE(i < expected.size(), what, "more triangles than the history holds");
        const Triangle& e = expected[i];
        if (!samePoint(t.first, e.first) || !samePoint(t.second, e.second) || !samePoint(t.third, e.third)) {
            fail(what, "triangle " + std::to_string(i) + " differs: " + describePoint(t.first) + " " +
                           describePoint(t.second) + " " + describePoint(t.third) + " vs " + describePoint(e.first) +
                           " " + describePoint(e.second) + " " + describePoint(e.third));
        }
        ++i;
    }
    REQUIRE(i == expected.size(), what,
            std::to_string(i) + " triangles, the history makes " + std::to_string(expected.size()));
}

// Compares the parts of the state one by one with the model and aborts at the first difference. It
// runs on the start state, and around each message on both the earlier and the new state, each
// with the model that belongs to it.
void checkState(const EditorState& state, const Model& model)
{
    // The range is checked apart from the model's value so that a cursor off the grid gets its own
    // message instead of a plain mismatch.
    REQUIRE(state.cursorRow >= 0 && state.cursorRow < GRID_POINTS && state.cursorColumn >= 0 &&
                state.cursorColumn < GRID_POINTS,
            "cursor outside the grid", std::to_string(state.cursorRow) + ", " + std::to_string(state.cursorColumn));
    REQUIRE(state.cursorRow == model.cursorRow && state.cursorColumn == model.cursorColumn, "cursor moved wrongly",
            std::to_string(state.cursorRow) + ", " + std::to_string(state.cursorColumn) + " vs " +
                std::to_string(model.cursorRow) + ", " + std::to_string(model.cursorColumn));
    REQUIRE(state.width == model.width && state.height == model.height, "framebuffer size differs");
    const CanvasGeometry geometry = model.geometry();
    REQUIRE(sameLayout(state.columnXs, geometry.columnXs) && sameLayout(state.rowYs, geometry.rowYs),
            "grid positions are not those of the size");
    REQUIRE(state.gridVisible == model.gridVisible, "grid visibility differs");
    // The mouse may hold NaN after a MouseMove, and with == such a position would differ from
    // itself.
    REQUIRE(bitsOf(state.mouseX) == bitsOf(model.mouseX) && bitsOf(state.mouseY) == bitsOf(model.mouseY),
            "mouse position differs");

    checkTriangles(state.triangles, model.triangles(), "triangles differ from the history");
    const std::vector<Point> pending = pendingPoints(state.pending);
    const std::vector<Point> expectedPending = model.pending();
    // Equal counts are required first, because the loop below indexes both vectors.
    REQUIRE(pending.size() == expectedPending.size(), "pending count differs",
            std::to_string(pending.size()) + " vs " + std::to_string(expectedPending.size()));
    for (std::size_t i = 0; i < pending.size(); ++i) {
        REQUIRE(samePoint(pending[i], expectedPending[i]), "pending point differs",
                describePoint(pending[i]) + " vs " + describePoint(expectedPending[i]));
    }
    std::size_t i = 0;
    for (const Point& p : state.redoPoints) {
        REQUIRE(i < model.redo.size(), "more redo points than undone");
        // The state's list begins with the most recently undone point while the model's vector
        // ends with it, so one is read backwards. After undoing A and then B the model holds {A,
        // B}, and the list must start with B, which is index 2 - 1 - 0 = 1.
        REQUIRE(samePoint(p, model.redo[model.redo.size() - 1 - i]), "redo point differs");
        ++i;
    }
    // The loop has caught a list that is too long; this catches one that ends early.
    REQUIRE(i == model.redo.size(), "fewer redo points than undone");
    REQUIRE(state.sentLoads == model.sentLoads, "unanswered loads differ",
            std::to_string(state.sentLoads) + " vs " + std::to_string(model.sentLoads));
    REQUIRE(state.held == model.held, "held requests differ",
            std::to_string(state.held.size()) + " vs " + std::to_string(model.held.size()) + " held");

    // Loaded drawings are finite here, so only a pick could bring these in.
    for (const Triangle& t : state.triangles) {
        REQUIRE(isFinite(t.first) && isFinite(t.second) && isFinite(t.third), "non-finite corner in the drawing");
    }
    for (const Point& p : pending) {
        REQUIRE(isFinite(p), "non-finite pending point", describePoint(p));
    }
}

bool samePoints(const PersistentList<Point>& a, const PersistentList<Point>& b)
{
    auto p = a.begin();
    auto q = b.begin();
    for (; p != a.end() && q != b.end(); ++p, ++q) {
        if (!samePoint(*p, *q)) {
            return false;
        }
    }
    // Both iterators must have reached the end, otherwise a list would count as equal to a longer
    // one that starts with it.
    return p == a.end() && q == b.end();
}

// Like samePoints, but over the three corners of each triangle.
bool sameTriangles(const TriangleList& a, const TriangleList& b)
{
    auto p = a.begin();
    auto q = b.begin();
    for (; p != a.end() && q != b.end(); ++p, ++q) {
        if (!samePoint(p->first, q->first) || !samePoint(p->second, q->second) || !samePoint(p->third, q->third)) {
            return false;
        }
    }
    return p == a.end() && q == b.end();
}

// Field by field and bit for bit: operator== would call a NaN mouse position
// changed.
bool sameState(const EditorState& a, const EditorState& b)
{
    const std::vector<Point> pendingA = pendingPoints(a.pending);
    const std::vector<Point> pendingB = pendingPoints(b.pending);
    bool samePending = pendingA.size() == pendingB.size();
    // The flag in the loop condition keeps the index in range when the counts differ and stops at
    // the first point that does.
    for (std::size_t i = 0; samePending && i < pendingA.size(); ++i) {
        samePending = samePoint(pendingA[i], pendingB[i]);
    }
    // Unanswered loads and held requests are left out of this comparison; checkState compares them
    // with the model after each message.
    return a.width == b.width && a.height == b.height && a.gridVisible == b.gridVisible &&
           bitsOf(a.mouseX) == bitsOf(b.mouseX) && bitsOf(a.mouseY) == bitsOf(b.mouseY) && a.cursorRow == b.cursorRow &&
           a.cursorColumn == b.cursorColumn && sameLayout(a.rowYs, b.rowYs) && sameLayout(a.columnXs, b.columnXs) &&
           sameTriangles(a.triangles, b.triangles) && samePending && samePoints(a.redoPoints, b.redoPoints);
}

// What a message must send, beyond its kind: sizes of the arrays and, for
// the triangle layer, its exact contents.
enum class Sent {
    Nothing,
    ClearMarkers,
    ReplaceMarkers,
    ReplaceGrid,
    ReplaceTrianglesClearMarkers,
    ReplaceTrianglesAndMarkers,
    ReplaceAllLayers,
    SaveDrawing,
    ExportDrawing,
    LoadDrawing,
};

// The model fills this by position, so the order of the fields matters: kind, marker floats, grid
// floats, whether the state must stay as it was, released requests. Fields left off keep their
// defaults, so a kind given alone expects zero floats and puts no demand on the state.
struct Expectation {
    Sent sent = Sent::Nothing;
    std::size_t markerFloats = 0;
    std::size_t gridFloats = 0;
    bool stateUnchanged = false;
    std::vector<HeldRequest> released{}; // by a load's answer, saves and exports carrying the drawing after it
};

// The result indexes the three-element arrays of RequestTally, so the enumerators of HeldRequest
// have to keep values from 0 to 2.
std::size_t kindIndex(HeldRequest kind) { return static_cast<std::size_t>(kind); }

// Saves, exports and loads asked for, sent (at once or released) and still
// held.
struct RequestTally {
    std::size_t asked[3] = {};
    std::size_t sent[3] = {};
    // Kept beside the counts because counts alone would not notice two requests changing places.
    std::vector<HeldRequest> askedInOrder;
    std::vector<HeldRequest> sentInOrder; // to the file task, at once or released
    void ask(HeldRequest kind)
    {
        ++asked[kindIndex(kind)];
        askedInOrder.push_back(kind);
    }
    void send(HeldRequest kind)
    {
        ++sent[kindIndex(kind)];
        sentInOrder.push_back(kind);
    }
};
// Shared by the model and the checks: modelMessage records what was asked, checkOutput and
// checkReleased record what update really sent. Both sides meet only at the end of an input, and
// the next input starts from an empty tally.
RequestTally tally;

// The length one square takes up in the marker layer; the expected marker sizes are multiples of
// it, such as 60 for two squares.
constexpr std::size_t MARKER_FLOATS = 30;

// A hidden grid has no vertices. A visible one depends only on whether the sides are equal, not on
// how long they are: 600 by 600 expects 960 floats, 600 by 500 expects 384.
std::size_t gridFloats(const Model& model)
{
    if (!model.gridVisible) {
        return 0;
    }
    return model.width == model.height ? 960 : 384;
}

const char* sentName(Sent sent)
{
    // Indexed by the value of Sent, so the names have to follow the order of its enumerators.
    const char* const names[] = {"nothing",
                                 "ClearMarkers",
                                 "ReplaceMarkers",
                                 "ReplaceGrid",
                                 "ReplaceTrianglesClearMarkers",
                                 "ReplaceTrianglesAndMarkers",
                                 "ReplaceAllLayers",
                                 "SaveDrawing",
                                 "ExportDrawing",
                                 "LoadDrawing"};
    return names[int(sent)];
}

// Reduces the optional and its nested variants to one enumerator that can be compared with the
// expectation. The last branch of each chain takes whatever the tests before it did not match, so
// a new alternative would be reported as LoadDrawing or ReplaceAllLayers until it gets a test of
// its own.
Sent sentKind(const std::optional<EditorOutput>& output)
{
    if (!output) {
        return Sent::Nothing;
    }
    if (const FileRequest* request = std::get_if<FileRequest>(&*output)) {
        return std::holds_alternative<SaveDrawing>(*request)     ? Sent::SaveDrawing
               : std::holds_alternative<ExportDrawing>(*request) ? Sent::ExportDrawing
                                                                 : Sent::LoadDrawing;
    }
    const DrawCommand& command = std::get<DrawCommand>(*output);
    return std::holds_alternative<ClearMarkers>(command)                   ? Sent::ClearMarkers
           : std::holds_alternative<ReplaceMarkers>(command)               ? Sent::ReplaceMarkers
           : std::holds_alternative<ReplaceGrid>(command)                  ? Sent::ReplaceGrid
           : std::holds_alternative<ReplaceTrianglesClearMarkers>(command) ? Sent::ReplaceTrianglesClearMarkers
           : std::holds_alternative<ReplaceTrianglesAndMarkers>(command)   ? Sent::ReplaceTrianglesAndMarkers
                                                                           : Sent::ReplaceAllLayers;
}

// Expects the model after the message. A save held behind a load must therefore carry the drawing
// that load brought in, or the unchanged drawing if the load failed.
void checkReleased(const Transition& next, const Model& model, const Expectation& expected)
{
    // Equal counts make the index into expected.released valid in the loop below.
    REQUIRE(next.released.size() == expected.released.size(), "released requests differ",
            std::to_string(next.released.size()) + " released, expected " + std::to_string(expected.released.size()));
    for (std::size_t k = 0; k < next.released.size(); ++k) {
        const FileRequest& request = next.released[k];
        const HeldRequest kind = std::holds_alternative<SaveDrawing>(request)     ? HeldRequest::Save
                                 : std::holds_alternative<ExportDrawing>(request) ? HeldRequest::Export
                                                                                  : HeldRequest::Load;
        REQUIRE(kind == expected.released[k], "released request of the wrong kind", "request " + std::to_string(k));
        // A load request carries no drawing, so only its kind is checked.
        if (kind != HeldRequest::Load) {
            const TriangleList& triangles = kind == HeldRequest::Save ? std::get<SaveDrawing>(request).triangles
                                                                      : std::get<ExportDrawing>(request).triangles;
            checkTriangles(triangles, model.triangles(), "released request does not carry the answer's drawing");
        }
        tally.send(kind);
    }
}

// Needs the model already moved on by modelMessage, and the new state already passed by
// checkState. Released requests are tallied before the direct output; the model expects no message
// to produce both a release and a file request of its own.
void checkOutput(const Transition& next, const EditorState& before, const Model& model, const Expectation& expected)
{
    checkReleased(next, model, expected);
    const Sent sent = sentKind(next.output);
    REQUIRE(sent == expected.sent, "wrong output",
            std::string("sent ") + sentName(sent) + ", expected " + sentName(expected.sent));
    if (expected.stateUnchanged) {
        // Messages that should do nothing, or only draw or send a file request, must leave the
        // state alone even where the model has no matching field to compare.
        REQUIRE(sameState(next.state, before), "state changed");
    }
    if (!next.output) {
        return;
    }
    auto requireTriangles = [&](const VertexArray& triangles) {
        // Each triangle adds three corners of two floats: two triangles make 12 floats, and
        // pending points add none.
        REQUIRE(triangles.size() == 6 * model.triangleCount(), "triangle layer size differs",
                std::to_string(triangles.size()) + " floats for " + std::to_string(model.triangleCount()));
        // The expected layer is built from scratch out of the model's whole history at the model's
        // size, so it does not depend on how update arrived at its own array.
        const VertexArray expectedLayer = buildTriangleVertices(model.width, model.height, listOf(model.triangles()));
        REQUIRE(sameFloats(triangles, expectedLayer), "triangle layer is not that of the drawing");
    };
    auto requireMarkers = [&](const VertexArray& markers) {
        REQUIRE(markers.size() == expected.markerFloats, "marker layer size differs",
                std::to_string(markers.size()) + " floats, expected " + std::to_string(expected.markerFloats));
    };
    auto requireGrid = [&](const VertexArray& grid) {
        REQUIRE(grid.size() == expected.gridFloats, "grid layer size differs",
                std::to_string(grid.size()) + " floats, expected " + std::to_string(expected.gridFloats));
    };
    auto requireDrawing = [&](const TriangleList& triangles) {
        checkTriangles(triangles, model.triangles(), "file request does not carry the drawing");
        // Plain equality works on these lists because checkState has by now required finite
        // corners, so no NaN can make a drawing differ from itself.
        REQUIRE(triangles == next.state.triangles, "file request differs from the state's drawing");
    };

    if (const FileRequest* request = std::get_if<FileRequest>(&*next.output)) {
        if (const SaveDrawing* save = std::get_if<SaveDrawing>(request)) {
            requireDrawing(save->triangles);
            tally.send(HeldRequest::Save);
        } else if (const ExportDrawing* exported = std::get_if<ExportDrawing>(request)) {
            requireDrawing(exported->triangles);
            tally.send(HeldRequest::Export);
        } else {
            tally.send(HeldRequest::Load);
        }
        return;
    }
    // ClearMarkers has no branch below, as it carries no array and its kind has been checked
    // already.
    const DrawCommand& command = std::get<DrawCommand>(*next.output);
    if (const ReplaceMarkers* c = std::get_if<ReplaceMarkers>(&command)) {
        requireMarkers(c->markers);
    } else if (const ReplaceGrid* c = std::get_if<ReplaceGrid>(&command)) {
        requireGrid(c->grid);
    } else if (const ReplaceTrianglesClearMarkers* c = std::get_if<ReplaceTrianglesClearMarkers>(&command)) {
        requireTriangles(*c->triangles.vertices);
    } else if (const ReplaceTrianglesAndMarkers* c = std::get_if<ReplaceTrianglesAndMarkers>(&command)) {
        requireMarkers(c->markers);
        requireTriangles(*c->triangles.vertices);
    } else if (const ReplaceAllLayers* c = std::get_if<ReplaceAllLayers>(&command)) {
        requireMarkers(c->markers);
        requireGrid(c->grid);
        requireTriangles(*c->triangles.vertices);
    }
}

// The corner a pick at the start-up size made from the pixel positions.
Point latticePoint(int row, int column)
{
    // Row 0, column 0 gives x = (50 - 500) / 450 = -1 and y = 450 / 450 = 1; row 15, column 15
    // gives 1 and -1. Results are compared bit for bit, and since the numerators are whole numbers
    // a float holds exactly, only the division rounds.
    const float x = (60.0f * float(column) + 50.0f - 500.0f) / 450.0f;
    const float y = -(60.0f * float(row) - 450.0f) / 450.0f;
    return {x, y};
}

// A pick at a grid point, as the model sees it: nothing while the drawing
// square has no scale.
Expectation modelPick(Model& model, int row, int column)
{
    const SquareScale scale = squareScale(model.width, model.height);
    // A zero scale in either direction makes the pick a complete no-op: the history, the redo
    // stack and the cursor all stay as they were.
    if (scale.scaleX == 0.0f || scale.scaleY == 0.0f) {
        return {Sent::Nothing, 0, 0, true};
    }
    const Point p = latticePoint(row, column);
    // Read before the push, which changes the count. With two points pending the new one completes
    // a triangle and the markers go; with none or one it stays pending, and 30 or 60 marker floats
    // are expected.
    const std::size_t pendingBefore = model.pendingCount();
    model.history.push_back(p);
    model.redo.clear();
    model.cursorRow = row;
    model.cursorColumn = column;
    if (pendingBefore == 2) {
        return {Sent::ReplaceTrianglesClearMarkers};
    }
    return {Sent::ReplaceMarkers, MARKER_FLOATS * (pendingBefore + 1)};
}

// Uses findGridPoint from the picking header on positions computed for the model's size, so the
// model has no hit test of its own to keep in step. Empty means that no grid point is under the
// mouse.
std::optional<GridPoint> hoverPoint(const Model& model)
{
    const CanvasGeometry geometry = model.geometry();
    return findGridPoint(model.mouseX, model.mouseY, geometry.columnXs, geometry.rowYs);
}

// The cursor square under the mouse, if any, over the pending points.
Expectation hover(const Model& model, bool stateUnchanged)
{
    // Two pending points with the mouse over a grid point make three squares, 90 floats; with
    // neither, a ReplaceMarkers with an empty array is still expected. Hovering does not move the
    // cursor's row and column.
    const std::size_t squares = model.pendingCount() + (hoverPoint(model) ? 1 : 0);
    return {Sent::ReplaceMarkers, MARKER_FLOATS * squares, 0, stateUnchanged};
}

// An answer is that of the oldest unanswered load, if any. Once none is left,
// the held requests go out in the order asked, until a load among them is
// sent, which is then awaited.
std::vector<HeldRequest> answerLoad(Model& model)
{
    // The first test keeps the count from going below zero when an answer arrives with no load
    // outstanding. With two loads sent, the first answer only lowers the count to 1 and releases
    // nothing.
    if (model.sentLoads == 0 || --model.sentLoads > 0) {
        return {};
    }
    std::vector<HeldRequest> released;
    // With one load sent and Save, Load, Export held, its answer releases Save and then Load.
    // Sending that Load sets the count back to 1, which ends the loop and leaves Export held until
    // the next answer.
    while (!model.held.empty() && model.sentLoads == 0) {
        released.push_back(model.held.front());
        model.held.erase(model.held.begin());
        if (released.back() == HeldRequest::Load) {
            model.sentLoads = 1;
        }
    }
    return released;
}

// Applies the message to the model in place and returns what update must have sent for it, so it
// has to run exactly once per message. The case numbers are EditorMessage's variant indices, in
// the order of MESSAGE_NAMES; an alternative inserted in the middle shifts all the later ones.
Expectation modelMessage(Model& model, const EditorMessage& message)
{
    switch (message.index()) {
    case 0: { // MouseDown
        // The click carries no position of its own, so the hit is taken from the last MouseMove,
        // measured against the layout of the current size.
        const std::optional<GridPoint> hit = hoverPoint(model);
        return hit ? modelPick(model, hit->row, hit->column) : Expectation{Sent::Nothing, 0, 0, true};
    }
    case 1: // MouseUp
        return hover(model, true);
    case 2: { // MouseMove
        const MouseMove& move = std::get<MouseMove>(message);
        model.mouseX = move.x;
        model.mouseY = move.y;
        return hover(model, false);
    }
    case 3: { // Resize
        const Resize& size = std::get<Resize>(message);
        model.width = size.width;
        model.height = size.height;
        // Both fields are set before this line, since gridFloats compares the new sides. Only
        // pending points are drawn as markers; the square under the mouse is not among them.
        return {Sent::ReplaceAllLayers, MARKER_FLOATS * model.pendingCount(), gridFloats(model)};
    }
    case 4:
    case 5:
    case 6:
    case 7: {
        // Row and column steps for up, down, left and right, selected by message index minus 4.
        const int steps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        const auto& step = steps[message.index() - 4];
        // The cursor stops at the edge and does not wrap. CursorUp in row 0 leaves it there, yet
        // the markers are still sent, with one square for the cursor on top of the pending points.
        model.cursorRow = std::max(0, std::min(GRID_POINTS - 1, model.cursorRow + step[0]));
        model.cursorColumn = std::max(0, std::min(GRID_POINTS - 1, model.cursorColumn + step[1]));
        return {Sent::ReplaceMarkers, MARKER_FLOATS * (model.pendingCount() + 1)};
    }
    case 8: // Pick
        return modelPick(model, model.cursorRow, model.cursorColumn);
    case 9: { // Undo
        if (model.history.empty()) {
            return {Sent::Nothing, 0, 0, true};
        }
        const std::size_t pendingBefore = model.pendingCount();
        model.redo.push_back(model.history.back());
        model.history.pop_back();
        // With nothing pending, undo takes the last corner off the newest triangle and its other
        // two become pending, hence two markers. With one pending none is left, and with two
        // pending one remains.
        switch (pendingBefore) {
        case 0:
            return {Sent::ReplaceTrianglesAndMarkers, 2 * MARKER_FLOATS};
        case 1:
            return {Sent::ClearMarkers};
        default:
            return {Sent::ReplaceMarkers, MARKER_FLOATS};
        }
    }
    case 10: { // Redo
        if (model.redo.empty()) {
            return {Sent::Nothing, 0, 0, true};
        }
        // Unlike a pick, a redo neither asks for a usable scale nor moves the cursor, and it takes
        // one point off the redo stack instead of clearing it.
        const std::size_t pendingBefore = model.pendingCount();
        model.history.push_back(model.redo.back());
        model.redo.pop_back();
        if (pendingBefore == 2) {
            return {Sent::ReplaceTrianglesClearMarkers};
        }
        return {Sent::ReplaceMarkers, MARKER_FLOATS * (pendingBefore + 1)};
    }
    case 11: // ToggleGrid
        model.gridVisible = !model.gridVisible;
        return {Sent::ReplaceGrid, 0, gridFloats(model)};
    case 12:
    case 14: { // Save, Export: sent at once, or held behind the latest unanswered load
        const HeldRequest kind = message.index() == 12 ? HeldRequest::Save : HeldRequest::Export;
        tally.ask(kind);
        // Holding a request adds it to the state, so this branch does not ask for an unchanged
        // state, while sending it at once does.
        if (model.sentLoads > 0) {
            model.held.push_back(kind);
            return {Sent::Nothing};
        }
        return {kind == HeldRequest::Save ? Sent::SaveDrawing : Sent::ExportDrawing, 0, 0, true};
    }
    case 13: // Load: sent at once, unless a request asked before it is held
        tally.ask(HeldRequest::Load);
        // The test is on held requests, not on unanswered loads: two loads in a row are both sent
        // and bring the count to 2. After Load, Save the next Load has to wait, or it would
        // overtake the Save.
        if (!model.held.empty()) {
            model.held.push_back(HeldRequest::Load);
            return {Sent::Nothing};
        }
        ++model.sentLoads;
        return {Sent::LoadDrawing};
    case 15: { // DrawingLoaded: the head of the list is the newest triangle
        const DrawingLoaded& loaded = std::get<DrawingLoaded>(message);
        std::vector<Triangle> newestFirst(loaded.triangles.begin(), loaded.triangles.end());
        model.history.clear();
        // The list runs newest first and the history oldest first, so the triangles are added from
        // the back, each with its corners in order. The history then has a multiple of three
        // points, which means earlier pending points are gone.
        for (std::size_t k = newestFirst.size(); k-- > 0;) {
            model.history.push_back(newestFirst[k].first);
            model.history.push_back(newestFirst[k].second);
            model.history.push_back(newestFirst[k].third);
        }
        model.redo.clear();
        // answerLoad runs after the history has been replaced. A DrawingLoaded that no load was
        // waiting for still replaces the drawing but releases nothing.
        return {Sent::ReplaceTrianglesClearMarkers, 0, 0, false, answerLoad(model)};
    }
    default: { // LoadFailed
        // Read before answerLoad lowers the count. A failure that answers a load changes the state
        // through that count; one that answers none must change nothing.
        const bool answersALoad = model.sentLoads > 0;
        return {Sent::Nothing, 0, 0, !answersALoad, answerLoad(model)};
    }
    }
}

// Any 32-bit pattern may come out, NaN, infinities and subnormals included.
float anyFloat(FuzzedDataProvider& input) { return std::bit_cast<float>(input.ConsumeIntegral<std::uint32_t>()); }

// Pixel offsets around a grid point, the pick tolerance's edges among them.
float nearOffset(FuzzedDataProvider& input)
{
    const float tolerance = PICK_TOLERANCE;
    // nextafter gives the closest float beyond or within the tolerance, so a comparison that is
    // off by one representable step, or that treats the edge itself differently, is reached
    // directly.
    const float offsets[] = {0.0f,
                             tolerance,
                             -tolerance,
                             std::nextafter(tolerance, 100.0f),
                             -std::nextafter(tolerance, 100.0f),
                             std::nextafter(tolerance, 0.0f),
                             0.5f,
                             -7.25f,
                             30.0f};
    if (input.ConsumeBool()) {
        return offsets[input.ConsumeIntegralInRange<std::size_t>(0, std::size(offsets) - 1)];
    }
    // Quarter-pixel steps from -20 to 20.
    return float(input.ConsumeIntegralInRange<int>(-80, 80)) / 4.0f;
}

MouseMove mouseMove(FuzzedDataProvider& input, const Model& model)
{
    // Random bits almost never land near a grid point, so a separate case aims at one; the others
    // cover special values and ordinary window positions.
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return {anyFloat(input), anyFloat(input)};
    case 1: {
        const CanvasGeometry geometry = model.geometry();
        const int row = input.ConsumeIntegralInRange(0, GRID_POINTS - 1);
        const int column = input.ConsumeIntegralInRange(0, GRID_POINTS - 1);
        // The values in the braces are evaluated left to right, so x takes its bytes before y and
        // the same input decodes to the same move everywhere.
        return {geometry.columnXs[column] + nearOffset(input), geometry.rowYs[row] + nearOffset(input)};
    }
    case 2: {
        const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  0.0f,
                                  -0.0f,
                                  std::numeric_limits<float>::max(),
                                  -std::numeric_limits<float>::max(),
                                  std::numeric_limits<float>::denorm_min(),
                                  1e30f,
                                  -15.0f,
                                  15.0f};
        const std::size_t last = std::size(specials) - 1;
        return {specials[input.ConsumeIntegralInRange<std::size_t>(0, last)],
                specials[input.ConsumeIntegralInRange<std::size_t>(0, last)]};
    }
    default:
        return {input.ConsumeFloatingPointInRange(-100.0f, 2100.0f),
                input.ConsumeFloatingPointInRange(-100.0f, 2100.0f)};
    }
}

// A framebuffer size as GLFW could report it: any non-negative 32-bit value.
int framebufferSide(FuzzedDataProvider& input)
{
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return input.ConsumeIntegralInRange(0, 20);
    case 1:
        return input.ConsumeIntegralInRange(0, 5000);
    case 2: {
        // (1 << 24) + 1 is the first positive integer a float cannot hold: 16777217 becomes
        // 16777216. INT_MAX likewise rounds up to 2147483648 as a float.
        const int specials[] = {0, 1, 2, 3, 900, 1000, 1 << 24, (1 << 24) + 1, INT_MAX - 1, INT_MAX};
        return specials[input.ConsumeIntegralInRange<std::size_t>(0, std::size(specials) - 1)];
    }
    default:
        return input.ConsumeIntegralInRange(0, INT_MAX);
    }
}

// A coordinate of a loaded drawing: always finite, so that anything
// non-finite in the state can only have come from a pick.
float loadedCoordinate(FuzzedDataProvider& input)
{
    switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:
        // Spreads 0 to 15 evenly over -1 to 1: 0 gives -1, 3 gives about -0.6 and 15 gives 1.
        return float(input.ConsumeIntegralInRange(0, 15)) * 2.0f / 15.0f - 1.0f;
    case 1:
        return input.ConsumeFloatingPointInRange(-2.0f, 2.0f);
    default: {
        const float value = anyFloat(input);
        return std::isfinite(value) ? value : 0.5f;
    }
    }
}

DrawingLoaded drawingLoaded(FuzzedDataProvider& input)
{
    // Up to five triangles, zero included, so loading an empty drawing is covered too.
    std::vector<Triangle> triangles(input.ConsumeIntegralInRange<std::size_t>(0, 5));
    for (Triangle& t : triangles) {
        for (Point* p : {&t.first, &t.second, &t.third}) {
            p->x = loadedCoordinate(input);
            p->y = loadedCoordinate(input);
        }
    }
    return {listOf(triangles)};
}

EditorMessage decode(FuzzedDataProvider& input, const Model& model)
{
    // The model is passed in only so that mouse moves can aim at the current layout. Once the
    // bytes run out the provider returns the lowest value of a range, so a message cut short at
    // the end of the input still decodes.
    switch (input.ConsumeIntegralInRange<int>(0, std::variant_size_v<EditorMessage> - 1)) {
    case 0:
        return MouseDown{};
    case 1:
        return MouseUp{};
    case 2:
        return mouseMove(input, model);
    case 3: {
        const int width = framebufferSide(input);
        return Resize{width, framebufferSide(input)};
    }
    case 4:
        return CursorUp{};
    case 5:
        return CursorDown{};
    case 6:
        return CursorLeft{};
    case 7:
        return CursorRight{};
    case 8:
        return Pick{};
    case 9:
        return Undo{};
    case 10:
        return Redo{};
    case 11:
        return ToggleGrid{};
    case 12:
        return Save{};
    case 13:
        return Load{};
    case 14:
        return Export{};
    case 15:
        return drawingLoaded(input);
    default:
        return LoadFailed{};
    }
}

std::string describeMessage(const EditorMessage& message)
{
    std::string text = MESSAGE_NAMES[message.index()];
    // Stays empty for messages without data, so that only the name is printed.
    char detail[96] = "";
    if (const MouseMove* move = std::get_if<MouseMove>(&message)) {
        std::snprintf(detail, sizeof detail, "(%a, %a)", double(move->x), double(move->y));
    } else if (const Resize* size = std::get_if<Resize>(&message)) {
        std::snprintf(detail, sizeof detail, "(%d, %d)", size->width, size->height);
    } else if (const DrawingLoaded* loaded = std::get_if<DrawingLoaded>(&message)) {
        std::snprintf(detail, sizeof detail, "(%zu triangles)", loaded->triangles.size());
    }
    return text + detail;
}

} // namespace

// Folds update and the model over the same decoded messages and compares them after each one. A
// broken expectation aborts inside fail, so reaching the return means that the whole sequence
// agreed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    EditorState state = initialEditorState();
    Model model;
    // libFuzzer calls this function many times in one process, so what the globals kept from the
    // previous input has to be cleared first.
    stepNumber = 0;
    messagesSoFar.clear();
    tally = {};
    // Set to see how an input decodes, e.g. when writing a seed by hand.
    static const bool trace = std::getenv("FUZZ_EDITOR_TRACE") != nullptr;
    checkState(state, model);

    // Choosing a message takes at least one byte, so the loop ends for any input.
    while (input.remaining_bytes() > 0) {
        ++stepNumber;
        const EditorMessage message = decode(input, model);
        // Recorded before update runs, so that a failure in this step lists the message that
        // caused it.
        messagesSoFar.push_back(message);
        if (trace) {
            std::fprintf(stderr, "%zu: %s\n", stepNumber, describeMessage(message).c_str());
        }
        const EditorState before = state;
        // modelMessage changes the model in place, so a copy is needed to check the earlier state
        // after update has run.
        const Model modelBefore = model;
        const Transition next = update(state, message);
        const Expectation expected = modelMessage(model, message);

        // The earlier state is a value: update must not have changed it.
        checkState(before, modelBefore);
        // Runs before checkOutput, which relies on the drawing in the new state being right and
        // finite.
        checkState(next.state, model);
        checkOutput(next, before, model, expected);
        state = next.state;
    }
    for (HeldRequest kind : {HeldRequest::Save, HeldRequest::Export, HeldRequest::Load}) {
        const auto held = static_cast<std::size_t>(std::count(state.held.begin(), state.held.end(), kind));
        const std::size_t k = kindIndex(kind);
        // After Load, Save with no answer, Save counts 1 asked, 0 sent and 1 held. A dropped
        // request makes the left side too small, one sent twice makes it too large.
        REQUIRE(tally.sent[k] + held == tally.asked[k], "a request was lost or sent twice",
                std::to_string(tally.asked[k]) + " asked, " + std::to_string(tally.sent[k]) + " sent, " +
                    std::to_string(held) + " held");
    }
    // The file task gets the requests in the order they were asked.
    std::vector<HeldRequest> leftOrWaiting = tally.sentInOrder;
    // Held requests are the newest ones, so what was sent followed by what still waits must repeat
    // the order of asking. After Load, Save, Export without an answer, that is {Load} followed by
    // {Save, Export}.
    leftOrWaiting.insert(leftOrWaiting.end(), state.held.begin(), state.held.end());
    REQUIRE(leftOrWaiting == tally.askedInOrder, "requests reach the file task out of order");
    return 0;
}
