/*
 * Sends messages to update() and compares the returned state, output and released file requests
 * with expected ones. Table tests derive each expected state by editing a copy of the start state
 * and go through checkRows(). Expected vertex arrays come from the editor's own builder functions,
 * so these tables check which layers are sent and from what inputs, not the floats themselves.
 * Later tests chain messages by passing each returned state to the next call, two of them with
 * seeded random runs. Markers depend on the canvas size, so a test at another size must pass that
 * size's geometry to the helpers.
 */
#include "editor/state.h"

#include <cmath>
#include <cstddef>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "common/overloaded.h"
#include "editor/layer-vertices.h"
#include "editor/layout.h"
#include "editor/picking.h"
#include "tests/editor/same-bits.h"

namespace {

// Geometry of the 1000 x 900 start-up state and the default for the marker helpers; it does not
// follow a Resize.
const CanvasGeometry INITIAL = canvasGeometry(initialEditorState());
// An array with no vertices: the expected layer for a hidden grid, and the base for markers when
// no cursor square is shown.
const VertexArray E;

// Takes the row first, then the column. Rows count downwards while y points up, so at(0, 0) is
// (-1, 1) and at(15, 0) is (-1, -1).
Point at(int row, int column) { return gridPointToSquare(row, column); }

// Expected square after a cursor key or a hover; a pick has its own builder, below, so the two
// kinds cannot be swapped unnoticed unless their arrays agree.
VertexArray cursorAt(int row, int column, const CanvasGeometry& geometry = INITIAL)
{
    return buildCursorMarker(row, column, geometry);
}

// Expected square after a pick by key or mouse. Pending points are put in front of it by the
// prepend functions where a row needs them.
VertexArray pickAt(int row, int column, const CanvasGeometry& geometry = INITIAL)
{
    return buildPickMarker(row, column, geometry);
}

// The size defaults to the start-up one, so rows that resize must pass the new width and height.
VertexArray trianglesAt(const TriangleList& triangles, int width = 1000, int height = 900)
{
    return buildTriangleVertices(width, height, triangles);
}

// Takes the state by value and edits that copy, so one start state can serve as the base for
// several expected ones.
template <typename Edit>
EditorState edited(EditorState state, Edit edit)
{
    edit(state);
    return state;
}

// Starts from the initial state, so a test names just the fields that matter to it and the rest
// keep their start-up values.
template <typename Edit>
EditorState initialWith(Edit edit)
{
    return edited(initialEditorState(), edit);
}

// Wraps twice, command into EditorOutput and that into an optional, to match the type of
// Transition's output for a direct comparison.
std::optional<EditorOutput> drawn(DrawCommand command) { return EditorOutput(std::move(command)); }

std::optional<EditorOutput> requested(FileRequest fileRequest) { return EditorOutput(std::move(fileRequest)); }

// An empty optional: the message sent neither a draw command nor a file request.
const std::optional<EditorOutput> NOTHING;

// These constants are initialised in the order they are written, so the triangles must stay above
// the lists built from them. T1 and T2 have no corner in common, so taking one for the other shows
// in a comparison.
const Triangle T1{at(0, 0), at(0, 15), at(15, 0)};
const Triangle T2{at(15, 15), at(7, 7), at(3, 9)};
const TriangleList ONE_TRIANGLE{T1};
const TriangleList TWO_TRIANGLES{T2, T1}; // newest first

// Gives the length and the first two floats, to keep failure messages short. Two arrays that
// differ further along print the same text, so equal descriptions do not mean equal arrays.
std::string describeFloats(const VertexArray& v)
{
    std::ostringstream out;
    out << v.size() << " floats";
    if (!v.empty()) {
        // An array of one float has no second element to read, so 0 is printed in its place.
        out << " [" << v.front() << ", " << (v.size() > 1 ? v[1] : 0.0f) << ", ...]";
    }
    return out.str();
}

// Text for failure messages only; the comparisons use the values themselves. An empty optional
// becomes "nothing", a draw command is told apart first, and what remains must be a file request.
std::string describe(const std::optional<EditorOutput>& output)
{
    if (!output) {
        return "nothing";
    }
    if (const auto* command = std::get_if<DrawCommand>(&*output)) {
        return std::visit(
            [](const auto& c) -> std::string {
                using C = std::decay_t<decltype(c)>;
                // decltype(c) is a const reference, so without the decay above no branch here
                // would match and every command would fall to the last one.
                if constexpr (std::is_same_v<C, ClearMarkers>) {
                    return "ClearMarkers";
                } else if constexpr (std::is_same_v<C, ReplaceGrid>) {
                    return "ReplaceGrid(" + describeFloats(c.grid) + ")";
                } else if constexpr (std::is_same_v<C, ReplaceMarkers>) {
                    return "ReplaceMarkers(" + describeFloats(c.markers) + ")";
                } else if constexpr (std::is_same_v<C, ReplaceTrianglesClearMarkers>) {
                    return "ReplaceTrianglesClearMarkers(" + describeFloats(*c.triangles.vertices) + ")";
                } else if constexpr (std::is_same_v<C, ReplaceTrianglesAndMarkers>) {
                    return "ReplaceTrianglesAndMarkers(" + describeFloats(c.markers) + ", " +
                           describeFloats(*c.triangles.vertices) + ")";
                } else {
                    // This branch takes whatever the tests above did not name. A new command type
                    // needs its own branch, or it is either reported under this name or fails to
                    // compile for want of these members.
                    return "ReplaceAllLayers(" + describeFloats(c.markers) + ", " + describeFloats(c.grid) + ", " +
                           describeFloats(*c.triangles.vertices) + ")";
                }
            },
            *command);
    }
    // Saves and exports show just their number of triangles, so two requests with different
    // drawings of equal length read alike. The load case builds a std::string because all
    // alternatives must return the same type.
    return std::visit(
        Overloaded{
            [](const SaveDrawing& r) { return "SaveDrawing(" + std::to_string(r.triangles.size()) + ")"; },
            [](const ExportDrawing& r) { return "ExportDrawing(" + std::to_string(r.triangles.size()) + ")"; },
            [](const LoadDrawing&) { return std::string("LoadDrawing"); },
        },
        std::get<FileRequest>(*output));
}

// Joins the requests in order, for example "[SaveDrawing(2), LoadDrawing]"; an empty list gives
// "[]".
std::string describe(const std::vector<FileRequest>& requests)
{
    std::string out = "[";
    for (const FileRequest& fileRequest : requests) {
        // The text starts as "[", so a length above 1 means an entry is already there and a comma
        // is due. Wrapping the request as an EditorOutput reuses the overload above.
        out += (out.size() > 1 ? ", " : "") + describe(EditorOutput(fileRequest));
    }
    return out + "]";
}

// Names the groups of fields that differ, each after a space, so that a failed state comparison
// need not print whole states. A new state field needs a check here, or a mismatch in it alone
// would read "none"; the kept triangleLayer is not among the checks.
std::string differences(const EditorState& a, const EditorState& b)
{
    std::string out;
    auto check = [&](bool same, const char* name) {
        if (!same) {
            out += std::string(" ") + name;
        }
    };
    check(a.width == b.width && a.height == b.height, "size");
    check(a.gridVisible == b.gridVisible, "gridVisible");
    check(a.mouseX == b.mouseX && a.mouseY == b.mouseY, "mouse");
    check(a.cursorRow == b.cursorRow && a.cursorColumn == b.cursorColumn, "cursor");
    check(a.rowYs == b.rowYs && a.columnXs == b.columnXs, "positions");
    check(a.triangles == b.triangles, "triangles");
    check(a.pending == b.pending, "pending");
    check(a.redoPoints == b.redoPoints, "redoPoints");
    check(a.sentLoads == b.sentLoads, "sentLoads");
    check(a.held == b.held, "held");
    return out.empty() ? "none" : out;
}

// One call of update() with all it should return. Rows are filled by position, so the member order
// matters; the released requests come last with an empty default, which lets rows that release
// nothing leave them out.
struct Row {
    const char* name;
    EditorState start;
    EditorMessage message;
    EditorState expectedState;
    std::optional<EditorOutput> expectedOutput;
    std::vector<FileRequest> expectedReleased = {};
};

// Each row runs from its own start state, so the order of rows does not matter. The checks are
// EXPECT and not ASSERT: a failing row reports all three parts and the rows after it still run.
void checkRows(const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Transition result = update(row.start, row.message);
        // The streamed text is evaluated only when the check fails, so passing rows build no
        // descriptions.
        EXPECT_TRUE(result.state == row.expectedState)
            << "fields that differ:" << differences(result.state, row.expectedState);
        EXPECT_TRUE(result.output == row.expectedOutput)
            << "sent " << describe(result.output) << ", expected " << describe(row.expectedOutput);
        EXPECT_TRUE(result.released == row.expectedReleased)
            << "released " << describe(result.released) << ", expected " << describe(row.expectedReleased);
    }
}

// Pins the state that the other tests build on through initialWith(); a changed default would
// shift their expected values without failing them.
TEST(InitialState, MatchesTheStartUpLayout)
{
    const EditorState s = initialEditorState();
    EXPECT_EQ(s.width, 1000);
    EXPECT_EQ(s.height, 900);
    EXPECT_TRUE(s.gridVisible);
    EXPECT_SAME_BITS(s.mouseX, 0.0f);
    EXPECT_SAME_BITS(s.mouseY, 0.0f);
    EXPECT_EQ(s.cursorRow, 0);
    EXPECT_EQ(s.cursorColumn, 0);
    for (int i = 0; i < GRID_POINTS; ++i) {
        // The 900-pixel square is centred in 1000 pixels, which leaves 50 at the left, and 15 gaps
        // of 60 span it: column 15 lies at 950 and row 15 at 900.
        EXPECT_SAME_BITS(s.columnXs[i], 50.0f + 60.0f * static_cast<float>(i));
        EXPECT_SAME_BITS(s.rowYs[i], 60.0f * static_cast<float>(i));
    }
    EXPECT_TRUE(s.triangles.empty());
    // PendingPoints is a variant, so the alternative is wrapped before the comparison.
    EXPECT_EQ(s.pending, PendingPoints{None{}});
    EXPECT_TRUE(s.redoPoints.empty());
    EXPECT_EQ(s.sentLoads, 0);
    EXPECT_TRUE(s.held.empty());
}

// A key at the edge leaves the state equal to the start but still sends the marker layer, so the
// edge rows expect a draw command and not NOTHING.
TEST(Update, CursorKeysClampAndAlwaysRedrawTheMarkers)
{
    // Row and column differ on purpose of the check: with equal numbers, an exchange of the two
    // would pass.
    const EditorState middle = initialWith([](EditorState& s) {
        s.cursorRow = 3;
        s.cursorColumn = 4;
    });
    const EditorState bottomRight = initialWith([](EditorState& s) {
        s.cursorRow = 15;
        s.cursorColumn = 15;
    });
    // Builds on middle, so everything but the cursor must stay as it was there.
    auto moved = [&](int row, int column) {
        return edited(middle, [&](EditorState& s) {
            s.cursorRow = row;
            s.cursorColumn = column;
        });
    };
    // Pending points stay visible while the cursor moves: the expected layer is the cursor's new
    // square with the pending markers put in front of it.
    const EditorState onePending = edited(middle, [](EditorState& s) { s.pending = One{at(1, 1)}; });
    const EditorState twoPending = edited(middle, [](EditorState& s) { s.pending = Two{at(1, 1), at(2, 2)}; });
    const EditorState initial = initialEditorState();
    checkRows({
        {"up at row 0 stays", initial, CursorUp{}, initial, drawn(ReplaceMarkers{cursorAt(0, 0)})},
        {"left at column 0 stays", initial, CursorLeft{}, initial, drawn(ReplaceMarkers{cursorAt(0, 0)})},
        {"down at row 15 stays", bottomRight, CursorDown{}, bottomRight, drawn(ReplaceMarkers{cursorAt(15, 15)})},
        {"right at column 15 stays", bottomRight, CursorRight{}, bottomRight, drawn(ReplaceMarkers{cursorAt(15, 15)})},
        {"up", middle, CursorUp{}, moved(2, 4), drawn(ReplaceMarkers{cursorAt(2, 4)})},
        {"down", middle, CursorDown{}, moved(4, 4), drawn(ReplaceMarkers{cursorAt(4, 4)})},
        {"left", middle, CursorLeft{}, moved(3, 3), drawn(ReplaceMarkers{cursorAt(3, 3)})},
        {"right", middle, CursorRight{}, moved(3, 5), drawn(ReplaceMarkers{cursorAt(3, 5)})},
        {"one pending point under the cursor", onePending, CursorRight{},
         edited(onePending, [](EditorState& s) { s.cursorColumn = 5; }),
         drawn(ReplaceMarkers{prependPointMarker(INITIAL, cursorAt(3, 5), at(1, 1))})},
        {"two pending points under the cursor", twoPending, CursorDown{},
         edited(twoPending, [](EditorState& s) { s.cursorRow = 4; }),
         drawn(ReplaceMarkers{prependPointMarkers(INITIAL, cursorAt(4, 4), at(1, 1), at(2, 2))})},
    });
}

// Pending points go from None to One to Two, and the third pick turns them into a triangle and
// returns to None. Each pick also drops the redo points, as the drawing has taken another course.
TEST(Update, PickCyclesThroughPendingPoints)
{
    // The cursor at row 2, column 3 is what Pick uses; the redo point is there to show that
    // picking removes it.
    const EditorState none = initialWith([](EditorState& s) {
        s.cursorRow = 2;
        s.cursorColumn = 3;
        s.redoPoints = PersistentList<Point>{at(9, 9)};
    });
    const EditorState one = edited(none, [](EditorState& s) { s.pending = One{at(5, 5)}; });
    const EditorState two = edited(none, [](EditorState& s) {
        s.triangles = ONE_TRIANGLE;
        s.pending = Two{at(5, 5), at(6, 6)};
    });
    // The corners keep the order in which they were picked, with the cursor's point last, and the
    // new triangle goes to the front because the list holds the newest first.
    const TriangleList completed = ONE_TRIANGLE.pushFront(Triangle{at(5, 5), at(6, 6), at(2, 3)});
    // Clears the redo points on top of the row's own edit, as each pick in the rows that use it
    // must.
    auto after = [](const EditorState& start, auto edit) {
        return edited(start, [&](EditorState& s) {
            s.redoPoints = {};
            edit(s);
        });
    };
    // The start-up cursor is at (0, 0), so one Pick adds the same point a third time. Repeated
    // corners are accepted and not filtered out.
    const EditorState sameTwice = initialWith([](EditorState& s) { s.pending = Two{at(0, 0), at(0, 0)}; });
    checkRows({
        {"first corner", none, Pick{}, after(none, [](EditorState& s) { s.pending = One{at(2, 3)}; }),
         drawn(ReplaceMarkers{pickAt(2, 3)})},
        {"second corner", one, Pick{},
         after(one,
               [](EditorState& s) {
                   // The earlier point stays first; swapping the two would change what a later
                   // Undo takes back.
                   s.pending = Two{at(5, 5), at(2, 3)};
               }),
         drawn(ReplaceMarkers{prependPointMarker(INITIAL, pickAt(2, 3), at(5, 5))})},
        {"third corner completes the triangle", two, Pick{},
         after(two,
               [&](EditorState& s) {
                   s.triangles = completed;
                   // Completing a triangle empties the pending points, so the expected command
                   // clears the markers and shows no pick square.
                   s.pending = None{};
               }),
         drawn(ReplaceTrianglesClearMarkers{trianglesAt(completed)})},
        {"the same point three times gives a degenerate triangle", sameTwice, Pick{},
         edited(sameTwice,
                [](EditorState& s) {
                    s.triangles = TriangleList{Triangle{at(0, 0), at(0, 0), at(0, 0)}};
                    s.pending = None{};
                }),
         drawn(ReplaceTrianglesClearMarkers{trianglesAt(TriangleList{Triangle{at(0, 0), at(0, 0), at(0, 0)}})})},
    });
}

// A click reads the position stored by earlier mouse messages, so the rows set mouseX and mouseY
// in the start state. A miss must change nothing, not even the redo points.
TEST(Update, MouseDownPicksOnlyWithinFifteenPixels)
{
    auto mouseAt = [](float x, float y, auto edit) {
        return initialWith([&](EditorState& s) {
            s.mouseX = x;
            s.mouseY = y;
            s.redoPoints = PersistentList<Point>{at(9, 9)};
            edit(s);
        });
    };
    // Changes nothing, for the rows that need only a mouse position.
    auto keep = [](EditorState&) {};
    // Column 0 lies at x = 50, so x = 0 is 50 pixels away, well beyond the 15 allowed, although y
    // = 0 is exactly on row 0.
    const EditorState origin = mouseAt(0.0f, 0.0f, keep);
    // Column 1 is at 110 and row 1 at 60, so this is x = 94.99 on the row itself: one axis out of
    // reach is enough for a miss.
    const EditorState farX = mouseAt(110.0f - 15.01f, 60.0f, keep);
    const EditorState farY = mouseAt(110.0f, 60.0f + 15.01f, keep);
    // x = 95 and y = 75 are both exactly 15 from grid point (1, 1); the limit is inclusive.
    const EditorState edgeHit = mouseAt(110.0f - 15.0f, 60.0f + 15.0f, keep);
    const EditorState onePending = mouseAt(950.0f, 900.0f, [](EditorState& s) { s.pending = One{at(0, 0)}; });
    checkRows({
        {"before any movement (0, 0) is no hit", origin, MouseDown{}, origin, NOTHING},
        {"15.01 pixels from a column", farX, MouseDown{}, farX, NOTHING},
        {"15.01 pixels from a row", farY, MouseDown{}, farY, NOTHING},
        {"exactly 15 pixels away on both axes hits and moves the cursor", edgeHit, MouseDown{},
         edited(edgeHit,
                [](EditorState& s) {
                    // The hit first moves the keyboard cursor to the clicked point and then picks
                    // there, so later cursor keys go on from it.
                    s.cursorRow = 1;
                    s.cursorColumn = 1;
                    s.pending = One{at(1, 1)};
                    s.redoPoints = {};
                }),
         drawn(ReplaceMarkers{pickAt(1, 1)})},
        {"second corner by mouse", onePending, MouseDown{},
         edited(onePending,
                [](EditorState& s) {
                    // (950, 900) is grid point (15, 15), the last one; the pending corner at (0,
                    // 0) stays first.
                    s.cursorRow = 15;
                    s.cursorColumn = 15;
                    s.pending = Two{at(0, 0), at(15, 15)};
                    s.redoPoints = {};
                }),
         drawn(ReplaceMarkers{prependPointMarker(INITIAL, pickAt(15, 15), at(0, 0))})},
    });
}

// Hovering draws a cursor square at the mouse, not at the keyboard cursor. The start cursor of (8,
// 9) is far from the hovered points, so using the wrong one would show.
TEST(Update, HoverShowsTheCursorSquareWithoutMovingTheKeyboardCursor)
{
    const EditorState start = initialWith([](EditorState& s) {
        s.cursorRow = 8;
        s.cursorColumn = 9;
    });
    const EditorState pending = edited(start, [](EditorState& s) { s.pending = Two{at(1, 2), at(3, 4)}; });
    // 2 pixels right of column 1 and 5 above row 1, so within reach of grid point (1, 1).
    const EditorState overPoint = edited(start, [](EditorState& s) {
        s.mouseX = 112.0f;
        s.mouseY = 55.0f;
    });
    // The expected state differs in the mouse position alone; cursor and pending points must be
    // left as they were.
    auto mouseMoved = [](const EditorState& s, float x, float y) {
        return edited(s, [&](EditorState& next) {
            next.mouseX = x;
            next.mouseY = y;
        });
    };
    // x = 80 is 30 pixels from the columns at 50 and at 110, so it hits neither, and the square
    // disappears while pending markers stay. MouseUp carries no position: it uses the stored one,
    // which is (0, 0) in start and therefore a miss.
    checkRows({
        {"move onto a grid point", start, MouseMove{112.0f, 55.0f}, mouseMoved(start, 112.0f, 55.0f),
         drawn(ReplaceMarkers{cursorAt(1, 1)})},
        {"move into a gap", start, MouseMove{80.0f, 55.0f}, mouseMoved(start, 80.0f, 55.0f), drawn(ReplaceMarkers{E})},
        {"move with pending points, hit", pending, MouseMove{950.0f, 0.0f}, mouseMoved(pending, 950.0f, 0.0f),
         drawn(ReplaceMarkers{prependPointMarkers(INITIAL, cursorAt(0, 15), at(1, 2), at(3, 4))})},
        {"move with pending points, miss", pending, MouseMove{-100.0f, 0.0f}, mouseMoved(pending, -100.0f, 0.0f),
         drawn(ReplaceMarkers{prependPointMarkers(INITIAL, E, at(1, 2), at(3, 4))})},
        {"button release over a point", overPoint, MouseUp{}, overPoint, drawn(ReplaceMarkers{cursorAt(1, 1)})},
        {"button release away from the grid", start, MouseUp{}, start, drawn(ReplaceMarkers{E})},
    });
}

TEST(Update, GridToggleFilesAndLoading)
{
    // Has triangles, pending points and a redo point, so the rows can show which of them each
    // message keeps, sends or drops.
    const EditorState drawing = initialWith([](EditorState& s) {
        s.triangles = TWO_TRIANGLES;
        s.pending = Two{at(1, 1), at(2, 2)};
        s.redoPoints = PersistentList<Point>{at(9, 9)};
    });
    const EditorState hidden = initialWith([](EditorState& s) { s.gridVisible = false; });
    // The same triangles as in the drawing but in the opposite order, so a load that left the old
    // list in place would be noticed.
    const TriangleList loaded{T1, T2};
    // Both answers arrive here with sentLoads at 0, and the count must stay at 0 instead of going
    // below it.
    checkRows({
        {"hide the grid", initialEditorState(), ToggleGrid{}, hidden, drawn(ReplaceGrid{E})},
        {"show the grid", hidden, ToggleGrid{}, initialEditorState(),
         drawn(ReplaceGrid{buildGridVertices(INITIAL.rowYs, INITIAL.columnXs, 1000, 900)})},
        {"save sends completed triangles only", drawing, Save{}, drawing, requested(SaveDrawing{TWO_TRIANGLES})},
        {"export sends completed triangles only", drawing, Export{}, drawing, requested(ExportDrawing{TWO_TRIANGLES})},
        {"load asks the file task", drawing, Load{}, edited(drawing, [](EditorState& s) { s.sentLoads = 1; }),
         requested(LoadDrawing{})},
        {"loaded drawing replaces everything pending", drawing, DrawingLoaded{loaded},
         edited(drawing,
                [&](EditorState& s) {
                    // The loaded list replaces the drawing as a whole, and pending and redo points
                    // go with the old drawing, as they would otherwise join corners to a drawing
                    // they were not picked for.
                    s.triangles = loaded;
                    s.pending = None{};
                    s.redoPoints = {};
                }),
         drawn(ReplaceTrianglesClearMarkers{trianglesAt(loaded)})},
        {"failed load is ignored", drawing, LoadFailed{}, drawing, NOTHING},
    });
}

// The file task serves requests in the order it gets them; a save or an
// export asked while a load is unanswered waits for it, so that it writes
// what the load brought, and every request after a held one waits behind it,
// so that a load after a save reads what the save wrote.
TEST(Update, RequestsAskedWhileALoadIsUnansweredGoOutInTheOrderAsked)
{
    constexpr HeldRequest SAVE = HeldRequest::Save;
    constexpr HeldRequest EXPORT = HeldRequest::Export;
    constexpr HeldRequest LOAD = HeldRequest::Load;
    // A state with the given number of unanswered loads and the held requests, oldest first. It
    // also has pending and redo points, which show whether a message touched the drawing.
    auto waiting = [](int sentLoads, std::vector<HeldRequest> held) {
        return initialWith([&](EditorState& s) {
            s.triangles = TWO_TRIANGLES;
            s.pending = One{at(1, 1)};
            s.redoPoints = PersistentList<Point>{at(9, 9)};
            s.sentLoads = sentLoads;
            s.held = held;
        });
    };
    const EditorState idle = waiting(0, {});
    const EditorState oneLoad = waiting(1, {});
    const TriangleList loaded{T1, T2};
    // The same waiting state after a loaded drawing came in. The count and queue passed here are
    // those expected after the answer, not before it.
    auto afterLoad = [&](int sentLoads, std::vector<HeldRequest> held) {
        return edited(waiting(sentLoads, held), [&](EditorState& s) {
            s.triangles = loaded;
            s.pending = None{};
            s.redoPoints = {};
        });
    };
    // Pick acts at the start-up cursor (0, 0), so that point joins (1, 1). The load count stays at
    // 1, as editing does not answer a load.
    const EditorState picked = edited(oneLoad, [](EditorState& s) {
        s.pending = Two{at(1, 1), at(0, 0)};
        s.redoPoints = {};
    });
    const DrawCommand shown = ReplaceTrianglesClearMarkers{trianglesAt(loaded)};
    // A load goes out at once while nothing is held, even behind another load. An answer lowers
    // the count, and at 0 the queue is released up to and including its first load: from {SAVE,
    // LOAD, SAVE, LOAD} the first two go out, the count returns to 1, and the other two wait for
    // that load's answer.
    checkRows({
        {"load is asked at once and awaits its answer", idle, Load{}, oneLoad, requested(LoadDrawing{})},
        {"a second load right after is asked at once as well", oneLoad, Load{}, waiting(2, {}),
         requested(LoadDrawing{})},
        {"save while a load is unanswered is held", oneLoad, Save{}, waiting(1, {SAVE}), NOTHING},
        {"export is held behind the latest load", waiting(2, {}), Export{}, waiting(2, {EXPORT}), NOTHING},
        {"the same kind twice is held twice", waiting(1, {SAVE}), Save{}, waiting(1, {SAVE, SAVE}), NOTHING},
        {"a load after a held save is held too", waiting(1, {SAVE}), Load{}, waiting(1, {SAVE, LOAD}), NOTHING},
        {"so is all that follows it", waiting(1, {SAVE, LOAD}), Export{}, waiting(1, {SAVE, LOAD, EXPORT}), NOTHING},
        {"the last answer releases what was held, with the loaded drawing",
         waiting(1, {SAVE, EXPORT}),
         DrawingLoaded{loaded},
         afterLoad(0, {}),
         drawn(shown),
         {SaveDrawing{loaded}, ExportDrawing{loaded}}},
        {"an answer with a later load unanswered releases nothing", waiting(2, {EXPORT}), DrawingLoaded{loaded},
         afterLoad(1, {EXPORT}), drawn(shown)},
        {"release stops at a held load, which goes out and is awaited",
         waiting(1, {SAVE, LOAD, SAVE, LOAD}),
         DrawingLoaded{loaded},
         afterLoad(1, {SAVE, LOAD}),
         drawn(shown),
         {SaveDrawing{loaded}, LoadDrawing{}}},
        {"a held load first goes out alone",
         waiting(1, {LOAD, EXPORT}),
         LoadFailed{},
         waiting(1, {EXPORT}),
         NOTHING,
         {LoadDrawing{}}},
        {"a failed load releases them with the drawing that stayed",
         waiting(1, {EXPORT, SAVE}),
         LoadFailed{},
         idle,
         NOTHING,
         {ExportDrawing{TWO_TRIANGLES}, SaveDrawing{TWO_TRIANGLES}}},
        {"a stray answer releases nothing", idle, LoadFailed{}, idle, NOTHING},
        {"editing goes on while a load is unanswered", oneLoad, Pick{}, picked,
         drawn(ReplaceMarkers{prependPointMarker(INITIAL, pickAt(0, 0), at(1, 1))})},
    });

    // Edits made while the save was held are in what it writes.
    const EditorState afterEdits = update(update(waiting(1, {SAVE}), Pick{}).state, Pick{}).state;
    // Both picks add (0, 0) to the pending (1, 1), so the second completes a triangle while the
    // save is still waiting.
    const Transition failed = update(afterEdits, LoadFailed{});
    EXPECT_EQ(failed.state.sentLoads, 0);
    EXPECT_TRUE(failed.state.held.empty());
    // The save takes the drawing as it is at release, so the new triangle must be at its front,
    // before the two that were there when the save was asked.
    const TriangleList edits = TWO_TRIANGLES.pushFront(Triangle{at(1, 1), at(0, 0), at(0, 0)});
    EXPECT_EQ(failed.released, std::vector<FileRequest>{SaveDrawing{edits}});
}

// Ctrl+L, Ctrl+S, Ctrl+L while the first load is read: whatever the answers,
// the file task gets the requests in the order they were asked, and the save
// carries what the first answer left.
TEST(Update, LoadSaveLoadReachesTheFileTaskInThatOrder)
{
    // The start drawing and the two loaded ones all differ, so the saved list tells which answers
    // came before the save.
    const TriangleList first{T1};
    const TriangleList second{T2};
    const EditorState start = initialWith([](EditorState& s) {
        s.triangles = TWO_TRIANGLES;
        s.pending = One{at(1, 1)};
    });
    // saved is the drawing when the save goes out, which is after the first answer; finalDrawing
    // is what stays after the second.
    struct Case {
        const char* name;
        EditorMessage firstAnswer;
        EditorMessage secondAnswer;
        TriangleList saved;
        TriangleList finalDrawing;
    };
    // A failed load keeps the drawing it finds, so when only the first load succeeds its drawing
    // is both saved and final. The second answer must not affect what was saved.
    for (const Case& c : {
             Case{"both fail", LoadFailed{}, LoadFailed{}, TWO_TRIANGLES, TWO_TRIANGLES},
             Case{"the first fails", LoadFailed{}, DrawingLoaded{second}, TWO_TRIANGLES, second},
             Case{"the first loads", DrawingLoaded{first}, LoadFailed{}, first, first},
             Case{"both load", DrawingLoaded{first}, DrawingLoaded{second}, first, second},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<FileRequest> sent;
        EditorState state = start;
        // The first Load goes out at once, Save and the second Load are held, and the first answer
        // releases both. The second answer then finds nothing held.
        for (const EditorMessage& message :
             {EditorMessage(Load{}), EditorMessage(Save{}), EditorMessage(Load{}), c.firstAnswer, c.secondAnswer}) {
            Transition next = update(state, message);
            // Requests reach the list by two ways: as the direct output of their own message, or
            // among those released by an answer. The direct one is taken first, as it precedes the
            // released ones.
            if (next.output && std::holds_alternative<FileRequest>(*next.output)) {
                sent.push_back(std::get<FileRequest>(*next.output));
            }
            sent.insert(sent.end(), next.released.begin(), next.released.end());
            state = next.state;
        }
        // If the second load overtook the held save, the order would be load, load, save.
        EXPECT_EQ(sent, (std::vector<FileRequest>{LoadDrawing{}, SaveDrawing{c.saved}, LoadDrawing{}}));
        EXPECT_EQ(state.triangles, c.finalDrawing);
        // Both loads have been answered, the one that was held included, so nothing may be left
        // waiting.
        EXPECT_EQ(state.sentLoads, 0);
        EXPECT_TRUE(state.held.empty());
    }
}

// A resize replaces all three layers, because their pixel positions come from the framebuffer
// size. Points are kept in drawing-square units, so triangles and pending points stay the same.
TEST(Update, ResizeRelaysAndRedrawsEveryLayer)
{
    const EditorState drawing = initialWith([](EditorState& s) {
        s.triangles = TWO_TRIANGLES;
        s.pending = Two{at(1, 1), at(2, 2)};
        s.cursorRow = 4;
    });
    const EditorState hiddenOne = edited(drawing, [](EditorState& s) {
        s.gridVisible = false;
        s.pending = One{at(1, 1)};
    });
    // Sets the expected size and recomputes the grid positions to match; both must change
    // together, since picking and markers read the positions.
    auto resized = [](const EditorState& s, int width, int height) {
        return edited(s, [&](EditorState& next) {
            next.width = width;
            next.height = height;
            const GridLayout layout = computeGridPositions(width, height);
            next.columnXs = layout.columnXs;
            next.rowYs = layout.rowYs;
        });
    };
    const EditorState square = resized(drawing, 800, 800);
    const CanvasGeometry squareGeometry = canvasGeometry(square);
    const EditorState tall = resized(hiddenOne, 900, 1000);
    const EditorState backToStart = resized(square, 1000, 900);
    // The markers are built on the empty array, not on a cursor square: after a resize only
    // pending points are shown, although the cursor keeps its row 4. A hidden grid stays hidden
    // and is sent as an empty layer.
    checkRows({
        {"to a square framebuffer", drawing, Resize{800, 800}, square,
         drawn(ReplaceAllLayers{prependPointMarkers(squareGeometry, E, at(1, 1), at(2, 2)),
                                buildGridVertices(square.rowYs, square.columnXs, 800, 800),
                                trianglesAt(TWO_TRIANGLES, 800, 800)})},
        {"grid hidden", hiddenOne, Resize{900, 1000}, tall,
         drawn(ReplaceAllLayers{prependPointMarker(canvasGeometry(tall), E, at(1, 1)), E,
                                trianglesAt(TWO_TRIANGLES, 900, 1000)})},
        {"back to the start-up size", square, Resize{1000, 900}, drawing,
         drawn(ReplaceAllLayers{prependPointMarkers(INITIAL, E, at(1, 1), at(2, 2)),
                                buildGridVertices(INITIAL.rowYs, INITIAL.columnXs, 1000, 900),
                                trianglesAt(TWO_TRIANGLES)})},
    });
    // Confirms that resizing there and back in the helper gives the first state again, which the
    // last row relies on when it expects drawing itself.
    EXPECT_EQ(backToStart, drawing);
    // A square framebuffer leaves no margin on either axis, so the first column and row lie at 0.
    EXPECT_EQ(square.columnXs[0], 0.0f);
    EXPECT_EQ(square.rowYs[0], 0.0f);
}

// Undo works by points, not by triangles: with nothing pending it opens the newest triangle and
// takes off its third corner. The removed point goes to the front of the redo points.
TEST(Update, UndoTakesBackTheLatestPoint)
{
    const Point a = at(1, 1);
    const Point b = at(2, 2);
    // A point undone before; it must stay beneath the newly undone one, so that Redo returns them
    // in reverse order of undoing.
    const PersistentList<Point> earlier{at(9, 9)};
    const EditorState empty = initialWith([&](EditorState& s) { s.redoPoints = earlier; });
    const EditorState afterTriangle = initialWith([&](EditorState& s) {
        s.triangles = TWO_TRIANGLES;
        s.redoPoints = earlier;
        // Undo must leave the cursor where it is; a row other than 0 makes a reset visible.
        s.cursorRow = 5;
    });
    const EditorState one = initialWith([&](EditorState& s) {
        s.pending = One{a};
        s.redoPoints = earlier;
    });
    const EditorState two = initialWith([&](EditorState& s) {
        s.pending = Two{a, b};
        s.redoPoints = earlier;
    });
    checkRows({
        {"nothing to undo", empty, Undo{}, empty, NOTHING},
        {"reopen the newest triangle", afterTriangle, Undo{},
         edited(afterTriangle,
                [&](EditorState& s) {
                    // T2 is at the front as the newest. Its first two corners become pending again
                    // and its third is undone, leaving T1 alone in the list.
                    s.triangles = ONE_TRIANGLE;
                    s.pending = Two{T2.first, T2.second};
                    s.redoPoints = earlier.pushFront(T2.third);
                }),
         drawn(ReplaceTrianglesAndMarkers{prependPointMarkers(INITIAL, E, T2.first, T2.second),
                                          trianglesAt(ONE_TRIANGLE)})},
        {"the only pending point", one, Undo{},
         edited(one,
                [&](EditorState& s) {
                    // With the last pending point gone there is nothing left to mark, so the
                    // command clears the markers instead of sending an empty array.
                    s.pending = None{};
                    s.redoPoints = earlier.pushFront(a);
                }),
         drawn(ClearMarkers{})},
        {"the second pending point", two, Undo{},
         edited(two,
                [&](EditorState& s) {
                    s.pending = One{a};
                    s.redoPoints = earlier.pushFront(b);
                }),
         drawn(ReplaceMarkers{prependPointMarker(INITIAL, E, a)})},
    });
}

// Redo passes through the same None, One, Two cycle as Pick, but takes its point from the front of
// the redo points and keeps those behind it.
TEST(Update, RedoPutsBackTheLatestUndonePoint)
{
    const Point a = at(1, 1);
    const Point b = at(2, 2);
    const Point p = at(3, 3);
    const PersistentList<Point> older{at(9, 9)};
    // p is undone last and therefore comes back first; at(9, 9) must still be there afterwards.
    const PersistentList<Point> redo = older.pushFront(p);
    // A pending point without redo points: Redo must leave it alone and send nothing.
    const EditorState empty = initialWith([](EditorState& s) { s.pending = One{at(4, 4)}; });
    const EditorState none = initialWith([&](EditorState& s) { s.redoPoints = redo; });
    const EditorState one = edited(none, [&](EditorState& s) { s.pending = One{a}; });
    const EditorState two = edited(none, [&](EditorState& s) {
        s.pending = Two{a, b};
        s.triangles = ONE_TRIANGLE;
    });
    // The two pending points come first and the redone one third, which restores the corner order
    // that Undo took apart.
    const TriangleList restored = ONE_TRIANGLE.pushFront(Triangle{a, b, p});
    checkRows({
        {"nothing to redo", empty, Redo{}, empty, NOTHING},
        {"first point", none, Redo{},
         edited(none,
                [&](EditorState& s) {
                    s.pending = One{p};
                    s.redoPoints = older;
                }),
         drawn(ReplaceMarkers{prependPointMarker(INITIAL, E, p)})},
        {"second point", one, Redo{},
         edited(one,
                [&](EditorState& s) {
                    s.pending = Two{a, p};
                    s.redoPoints = older;
                }),
         drawn(ReplaceMarkers{prependPointMarkers(INITIAL, E, a, p)})},
        {"third point completes the triangle", two, Redo{},
         edited(two,
                [&](EditorState& s) {
                    s.triangles = restored;
                    s.pending = None{};
                    s.redoPoints = older;
                }),
         drawn(ReplaceTrianglesClearMarkers{trianglesAt(restored)})},
    });
}

// Passes each returned state to the next update and returns the last transition, so the outputs
// and released requests of earlier messages are dropped. An empty message list gives back the
// state with no output.
Transition run(EditorState state, const std::vector<EditorMessage>& messages)
{
    Transition last{std::move(state), std::nullopt, {}};
    for (const EditorMessage& message : messages) {
        last = update(last.state, message);
    }
    return last;
}

TEST(Update, PickAfterUndoEmptiesTheRedoList)
{
    // The picks leave (0, 0) and (0, 1) pending, Undo moves (0, 1) to the redo points, and the
    // last Pick adds (0, 1) afresh. The redo points must be empty even though the same point was
    // picked again.
    const EditorState start = run(initialEditorState(), {Pick{}, CursorRight{}, Pick{}, Undo{}, Pick{}}).state;
    EXPECT_TRUE(start.redoPoints.empty());
    const Transition redo = update(start, Redo{});
    EXPECT_EQ(redo.state, start);
    EXPECT_FALSE(redo.output);
}

TEST(Update, UndoAfterLoadReopensTheFirstTriangleOfTheFile)
{
    const TriangleList loaded{T1, T2};
    // The pick before the load must not come back: the load dropped it, so Undo finds nothing
    // pending and opens the triangle at the front of the loaded list, T1.
    const EditorState state = run(initialEditorState(), {Pick{}, DrawingLoaded{loaded}, Undo{}}).state;
    // The inner parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(state.pending, PendingPoints{(Two{T1.first, T1.second})});
    EXPECT_EQ(state.triangles, TriangleList{T2});
}

TEST(Update, ToggleGridTwiceRestoresTheGridLayer)
{
    // Away from the start-up size, so a grid rebuilt from the start-up positions would differ from
    // the expected one.
    const EditorState tall = update(initialEditorState(), Resize{700, 1200}).state;
    const Transition hidden = update(tall, ToggleGrid{});
    const Transition shown = update(hidden.state, ToggleGrid{});
    EXPECT_EQ(shown.state, tall);
    EXPECT_TRUE(shown.output == drawn(ReplaceGrid{buildGridVertices(tall.rowYs, tall.columnXs, 700, 1200)}));
}

// Any run of n Undo followed by n Redo gives back the triangles and pending
// points, as long as there were n points to take back.
TEST(Update, UndoThenRedoRestoresTheDrawing)
{
    // The seed is fixed, so a failing trial comes back on the next run with the same standard
    // library; the distributions may draw differently in another one.
    std::mt19937 random(20240611);
    // Pick stands three times among nine choices, so that runs gather enough points to complete
    // triangles despite the undos.
    const std::vector<EditorMessage> choices = {Pick{},     Pick{},       Pick{},       Undo{},       Redo{},
                                                CursorUp{}, CursorDown{}, CursorLeft{}, CursorRight{}};
    std::uniform_int_distribution<std::size_t> choose(0, choices.size() - 1);
    std::uniform_int_distribution<int> length(0, 60);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<EditorMessage> messages;
        for (int i = length(random); i > 0; --i) {
            messages.push_back(choices[choose(random)]);
        }
        const EditorState before = run(initialEditorState(), messages).state;
        // The index of the held alternative serves as the number of pending points: None is 0, One
        // is 1, Two is 2. Reordering the variant would break this count.
        const std::size_t pendingCount = before.pending.index();
        // Each triangle gives back three points; two triangles and one pending point allow 7
        // undos.
        const std::size_t available = 3 * before.triangles.size() + pendingCount;
        const std::size_t n = std::uniform_int_distribution<std::size_t>(0, available)(random);
        SCOPED_TRACE(testing::Message() << "trial " << trial << ", n = " << n << " of " << available);

        EditorState state = before;
        for (std::size_t i = 0; i < n; ++i) {
            const Transition undone = update(state, Undo{});
            // Undo sends nothing when no point is left, so an output shows that this step really
            // took one back.
            ASSERT_TRUE(undone.output.has_value());
            state = undone.state;
        }
        // The run may have left redo points of its own. The n undone ones lie in front of them, so
        // n redos take exactly those.
        for (std::size_t i = 0; i < n; ++i) {
            const Transition redone = update(state, Redo{});
            ASSERT_TRUE(redone.output.has_value());
            state = redone.state;
        }
        // Redo returns points and not cursor moves, so the cursor is compared too: neither
        // direction may shift it.
        EXPECT_EQ(state.triangles, before.triangles);
        EXPECT_EQ(state.pending, before.pending);
        EXPECT_EQ(state.cursorRow, before.cursorRow);
        EXPECT_EQ(state.cursorColumn, before.cursorColumn);
    }
}

// Stricter than comparing floats with ==: 0.0 and -0.0 count as different, and a NaN equals one
// with the same bits.
bool sameBits(const VertexArray& a, const VertexArray& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (bitsOf(a[i]) != bitsOf(b[i])) {
            return false;
        }
    }
    return true;
}

// Whether longer begins with every float of shorter, bit for bit.
bool beginsWith(const VertexArray& longer, const VertexArray& shorter)
{
    // The length check must come first, as it keeps the end iterator within the longer array. An
    // empty shorter array is a beginning of every array.
    return longer.size() >= shorter.size() &&
           sameBits(VertexArray(longer.begin(), longer.begin() + static_cast<std::ptrdiff_t>(shorter.size())), shorter);
}

// The triangle layer a command sends, if any.
const TriangleVertices* sentTriangles(const std::optional<EditorOutput>& output)
{
    // Gives a null pointer for no output, for a file request and for commands without triangles.
    // Otherwise the pointer leads into the given output and is valid only as long as that lives.
    const DrawCommand* command = output ? std::get_if<DrawCommand>(&*output) : nullptr;
    if (command == nullptr) {
        return nullptr;
    }
    return std::visit(Overloaded{
                          [](const ReplaceTrianglesClearMarkers& c) { return &c.triangles; },
                          [](const ReplaceTrianglesAndMarkers& c) { return &c.triangles; },
                          [](const ReplaceAllLayers& c) { return &c.triangles; },
                          [](const auto&) -> const TriangleVertices* { return nullptr; },
                      },
                      *command);
}

// A triangle layer made from the one sent before (a triangle completed,
// undone or redone) is bit for bit the layer built from the whole drawing,
// also across resizes and loads. The editor keeps the very array it sent,
// and says it was made from the one before only where it extends that one
// or is its beginning.
TEST(Update, EveryTriangleLayerSentIsTheDrawingsWhole)
{
    std::mt19937 random(20261220);
    // Resize{1, 3} gives a size at which picks are ignored, while Undo and Redo still work there
    // and send layers.
    const std::vector<EditorMessage> choices = {
        Pick{},       Pick{},           Pick{},
        Undo{},       Redo{},           CursorRight{},
        CursorUp{},   Resize{640, 480}, Resize{1000, 900},
        Resize{1, 3}, Load{},           DrawingLoaded{TWO_TRIANGLES},
    };
    std::uniform_int_distribution<std::size_t> choose(0, choices.size() - 1);
    int checked = 0;
    int madeFromBefore = 0;
    for (int trial = 0; trial < 100; ++trial) {
        EditorState state = initialEditorState();
        // The layer sent last in this trial; it starts without an array.
        TriangleVertices before;
        for (int i = 0; i < 80; ++i) {
            const EditorMessage& message = choices[choose(random)];
            // An answer is fed in only when a load awaits it, so drawings arrive as they would
            // after a request.
            if (std::holds_alternative<DrawingLoaded>(message) && state.sentLoads == 0) {
                continue;
            }
            Transition next = update(state, message);
            // Only the state is moved out; the output stays in next, where the pointer taken below
            // leads.
            state = std::move(next.state);
            if (const TriangleVertices* triangles = sentTriangles(next.output)) {
                SCOPED_TRACE(testing::Message() << "trial " << trial << ", message " << i);
                const VertexArray& sent = *triangles->vertices;
                ASSERT_TRUE(sameBits(sent, buildTriangleVertices(state.width, state.height, state.triangles)));
                // Compares the pointers, not the floats: the state must keep the sent array itself
                // and not an equal copy.
                ASSERT_EQ(state.triangleLayer.built->vertices.vertices, triangles->vertices);
                const std::shared_ptr<const VertexArray> madeFrom = triangles->madeFrom.lock();
                // The null check matters at the start of a trial, when before has no array: a null
                // lock result would otherwise count as a match.
                if (madeFrom != nullptr && madeFrom == before.vertices) {
                    // A completed triangle extends the earlier array at its end, and an undone one
                    // cuts it back, so one of the two must begin with the other.
                    ASSERT_TRUE(beginsWith(sent, *madeFrom) || beginsWith(*madeFrom, sent));
                    ++madeFromBefore;
                }
                before = *triangles;
                ++checked;
            }
        }
    }
    // The run is random, so these floors keep the test from passing when hardly any layer was sent
    // or made from the one before.
    EXPECT_GT(checked, 1000);
    EXPECT_GT(madeFromBefore, 500);
}

// Messages that leave the drawing alone hand the same list on, so their cost
// does not grow with the drawing.
TEST(Update, UnchangedDrawingIsSharedNotCopied)
{
    const EditorState start = initialWith([](EditorState& s) {
        s.triangles = TWO_TRIANGLES;
        s.redoPoints = PersistentList<Point>{at(9, 9)};
    });
    // A sample of messages that touch neither triangles nor redo points. Save goes out at once
    // here, since no load is awaited.
    const std::vector<EditorMessage> messages = {MouseMove{50.0f, 0.0f}, MouseUp{},    CursorDown{}, ToggleGrid{},
                                                 Resize{640, 480},       LoadFailed{}, Save{}};
    for (const EditorMessage& message : messages) {
        SCOPED_TRACE(testing::Message() << "message " << message.index());
        const Transition next = update(start, message);
        // Checks for the same node and not for equal values, so a list rebuilt with equal contents
        // would fail.
        EXPECT_TRUE(next.state.triangles.sharesHeadWith(start.triangles));
        EXPECT_TRUE(next.state.redoPoints.sharesHeadWith(start.redoPoints));
    }
    const Transition saved = update(start, Save{});
    // The request shares the list as well, so sending a save copies no triangles.
    EXPECT_TRUE(std::get<SaveDrawing>(std::get<FileRequest>(*saved.output)).triangles.sharesHeadWith(start.triangles));
}

// A framebuffer with no area has no drawing square to place a picked corner's
// marker in (the corner itself would be its lattice value, as at any size), so
// a pick there leaves the state as it was.
TEST(Update, ZeroSizeFramebufferIgnoresPicks)
{
    const int sizes[][2] = {{0, 0}, {0, 900}, {1000, 0}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
        const EditorState minimised = update(initialEditorState(), Resize{size[0], size[1]}).state;
        // Covers each pending count, since a third pick would otherwise complete a triangle and
        // take another path than the first two.
        for (const PendingPoints& pending :
             {PendingPoints{None{}}, PendingPoints{One{at(1, 1)}}, PendingPoints{Two{at(1, 1), at(2, 2)}}}) {
            const EditorState start = edited(minimised, [&](EditorState& s) {
                s.pending = pending;
                s.redoPoints = PersistentList<Point>{at(9, 9)};
                // At 0 x 0 all grid positions fall on (0, 0), where the mouse stands, so MouseDown
                // does hit a point; row 3 would then show a cursor that moved before the pick was
                // refused.
                s.cursorRow = 3;
            });
            for (const EditorMessage& message : {EditorMessage{Pick{}}, EditorMessage{MouseDown{}}}) {
                const Transition next = update(start, message);
                EXPECT_EQ(next.state, start);
                EXPECT_FALSE(next.output.has_value()) << describe(next.output);
            }
        }
    }
}

// A one-pixel side halves to a scale of 0, and at huge sizes the float
// conversions cancel the scale; a pick there would divide by zero just as at a
// zero size.
TEST(Update, FramebufferWithoutScaleIgnoresPicks)
{
    // One axis without scale is enough: 1000 x 1 gives 500 - 499 = 1 across but 0 - 0 = 0 down.
    // With 2147483647 x 2 the half width 1073741823 and the margin 1073741822 both round to
    // 1073741824 as floats, so their difference is 0.
    const int sizes[][2] = {{1, 3}, {3, 1}, {1, 1}, {1000, 1}, {1, 900}, {2147483647, 2}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
        const EditorState thin = update(initialEditorState(), Resize{size[0], size[1]}).state;
        for (const PendingPoints& pending : {PendingPoints{None{}}, PendingPoints{Two{at(1, 1), at(2, 2)}}}) {
            EditorState start = edited(thin, [&](EditorState& s) { s.pending = pending; });
            // Puts the mouse exactly on the first grid point, so that MouseDown is refused for
            // lack of scale and not because it missed.
            start.mouseX = start.columnXs[0];
            start.mouseY = start.rowYs[0];
            for (const EditorMessage& message : {EditorMessage{Pick{}}, EditorMessage{MouseDown{}}}) {
                const Transition next = update(start, message);
                EXPECT_EQ(next.state, start);
                EXPECT_FALSE(next.output.has_value()) << describe(next.output);
            }
        }
    }
}

TEST(Update, SmallestFramebufferWithScalePicksFinitePoints)
{
    // A side of 2 halves to a scale of 1, the least that still allows a pick.
    const EditorState tiny = update(initialEditorState(), Resize{2, 2}).state;
    const Transition picked = update(update(tiny, CursorRight{}).state, Pick{});
    const auto* one = std::get_if<One>(&picked.state.pending);
    // Stops the test if the pick was ignored, before the pointer is used.
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(std::isfinite(one->first.x) && std::isfinite(one->first.y));
    EXPECT_EQ(one->first, gridPointToSquare(0, 1));
}

// A corner is its grid point's lattice value whatever the window size, so a
// drawing saves the same at every size and stays within -1..1.
TEST(Update, PickedCornersLieOnTheLatticeAtEverySize)
{
    struct Size {
        int width, height;
    };
    // Takes in odd sides, margins on either axis, the smallest sides that have a scale, and sides
    // near the int limit.
    const Size sizes[] = {{1000, 900},
                          {1000, 899},
                          {999, 1000},
                          {3, 3},
                          {2, 2},
                          {1001, 900},
                          {640, 481},
                          {7, 1280},
                          {2147483647, 2147483647},
                          {2147483647, 1000000}};
    const GridPoint points[] = {{0, 0}, {0, 15}, {15, 15}, {15, 0}, {7, 7}, {5, 10}, {14, 1}};
    for (const Size& size : sizes) {
        const EditorState resized = update(initialEditorState(), Resize{size.width, size.height}).state;
        for (const GridPoint& point : points) {
            SCOPED_TRACE(testing::Message()
                         << size.width << "x" << size.height << " at " << point.row << "," << point.column);
            // Cursor and mouse are set to the same grid point, so the one start state serves both
            // the key and the click.
            const EditorState start = edited(resized, [&](EditorState& s) {
                s.cursorRow = point.row;
                s.cursorColumn = point.column;
                s.mouseX = s.columnXs[point.column];
                s.mouseY = s.rowYs[point.row];
            });
            // Where the bands overlap (a side under 450 pixels), a click picks the lowest index.
            const GridPoint clicked = *findGridPoint(start.mouseX, start.mouseY, start.columnXs, start.rowYs);
            // The key picks the given point itself, while the click is checked against the point
            // found from the pixels. At 2 x 2 the whole grid lies within 15 pixels, so a click
            // gives (0, 0) wherever it lands.
            for (const auto& [message, picked] :
                 {std::pair{EditorMessage{Pick{}}, point}, std::pair{EditorMessage{MouseDown{}}, clicked}}) {
                const Transition next = update(start, message);
                const auto* one = std::get_if<One>(&next.state.pending);
                ASSERT_NE(one, nullptr);
                const Point expected = at(picked.row, picked.column);
                // Bit for bit, since a last-digit difference between sizes would make the same
                // drawing save differently.
                EXPECT_SAME_BITS(one->first.x, expected.x);
                EXPECT_SAME_BITS(one->first.y, expected.y);
                // The pick's own square still sits on the grid point's pixels.
                EXPECT_TRUE(next.output ==
                            drawn(ReplaceMarkers{pickAt(picked.row, picked.column, canvasGeometry(start))}));
            }
        }
    }
}

// Only picking needs a scale. Resizing to nothing must still send all layers, and Redo must still
// work.
TEST(Update, ZeroSizeStillRedrawsAndRedoes)
{
    const EditorState drawing = initialWith([](EditorState& s) {
        s.triangles = ONE_TRIANGLE;
        s.pending = One{at(1, 1)};
        s.redoPoints = PersistentList<Point>{at(2, 2)};
    });
    const Transition resized = update(drawing, Resize{0, 0});
    ASSERT_TRUE(resized.output.has_value());
    const auto& layers = std::get<ReplaceAllLayers>(std::get<DrawCommand>(*resized.output));
    const CanvasGeometry zero = canvasGeometry(resized.state);
    EXPECT_TRUE(sameBits(layers.markers, prependPointMarker(zero, E, at(1, 1))));
    EXPECT_TRUE(sameBits(layers.grid, buildGridVertices(zero.rowYs, zero.columnXs, 0, 0)));
    // The grid array is not empty at zero size, unlike that of a hidden grid; its lines are merely
    // collapsed.
    EXPECT_EQ(layers.grid.size(), 960u);
    EXPECT_TRUE(sameBits(*layers.triangles.vertices, trianglesAt(ONE_TRIANGLE, 0, 0)));

    // Redo puts back a point already in drawing-square units, so it stays finite.
    const Transition redone = update(resized.state, Redo{});
    // The redone (2, 2) joins the pending (1, 1), with no division by the zero scale.
    EXPECT_EQ(redone.state.pending, PendingPoints{(Two{at(1, 1), at(2, 2)})});
    EXPECT_TRUE(redone.output.has_value());

    // Continues from the state before the redo, so one point is pending; after the return to a
    // usable size, the pick at the cursor (0, 0) becomes the second.
    const EditorState restored = update(resized.state, Resize{1000, 900}).state;
    EXPECT_EQ(update(restored, Pick{}).state.pending, PendingPoints{(Two{at(1, 1), at(0, 0)})});
}

} // namespace
