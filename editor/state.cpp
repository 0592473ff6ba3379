/*
 * Works out the editor's reaction to a message as a value: the next state, at most one draw
 * command or file request, and the requests a load's answer releases. update chooses a handler by
 * message type; the handler changes a copy of the state, builds the vertex arrays its change
 * affects, and hands both over in a Transition. Triangle vertices come from a cache kept in the
 * state, which triangleLayer reads and renews. Saves, exports and loads share sentLoads and held,
 * and answered lets held requests go once the sent loads are answered.
 */
#include "editor/state.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "common/overloaded.h"
#include "editor/layer-vertices.h"
#include "editor/picking.h"

namespace {

// No output, though the state may differ from the one the handler got: saveOrExport and load come
// here with a request just added to held.
Transition unchanged(EditorState state) { return {std::move(state), std::nullopt, {}}; }

Transition draw(EditorState state, DrawCommand command)
{
    return {std::move(state), EditorOutput(std::move(command)), {}};
}

Transition request(EditorState state, FileRequest fileRequest)
{
    return {std::move(state), EditorOutput(std::move(fileRequest)), {}};
}

// A picked corner's marker is placed by the drawing square's scale, which is
// zero not only at a zero size but also at a one-pixel side (halved to 0) and
// at huge sizes where the float conversions cancel.
bool canPick(const EditorState& state)
{
    const SquareScale scale = squareScale(state.width, state.height);
    return scale.scaleX != 0.0f && scale.scaleY != 0.0f;
}

// The squares of the pending points, then base.
VertexArray markersOver(const EditorState& state, VertexArray base)
{
    const CanvasGeometry geometry = canvasGeometry(state);
    return std::visit(Overloaded{
                          [&](const None&) { return std::move(base); },
                          [&](const One& p) { return prependPointMarker(geometry, base, p.first); },
                          [&](const Two& p) { return prependPointMarkers(geometry, base, p.first, p.second); },
                      },
                      state.pending);
}

// The triangle layer of state, which then caches it. From the cached one
// when that was built at the same size for this list, or for it with its
// newest triangle added or removed.
TriangleVertices triangleLayer(EditorState& state)
{
    // A plain pointer into the cache of state, usable only until triangleLayer.built is assigned
    // below, which may free what it points to.
    const BuiltTriangleLayer* built = state.triangleLayer.built.get();
    const bool sameSize = built != nullptr && built->width == state.width && built->height == state.height;
    if (sameSize && built->triangles.sharesHeadWith(state.triangles)) {
        return built->vertices;
    }
    TriangleVertices vertices;
    // One triangle added: the cached list is the current one without its front. With B, A cached
    // and C, B, A now, only C's vertices are computed. The empty test must come before rest().
    if (sameSize && !state.triangles.empty() && built->triangles.sharesHeadWith(state.triangles.rest())) {
        vertices =
            appendTriangleVertices(state.width, state.height, *built->vertices.vertices, state.triangles.front());
        vertices.madeFrom = built->vertices.vertices;
    } else if (sameSize && !built->triangles.empty() && state.triangles.sharesHeadWith(built->triangles.rest())) {
        // One triangle removed. The list runs newest first but the array oldest first, so the
        // newest triangle is the last TRIANGLE_FLOATS = 6 floats: undoing one of three keeps the
        // first 12 of 18.
        const VertexArray& before = *built->vertices.vertices;
        vertices = VertexArray(before.begin(), before.end() - TRIANGLE_FLOATS);
        vertices.madeFrom = built->vertices.vertices;
    } else {
        vertices = buildTriangleVertices(state.width, state.height, state.triangles);
    }
    // A new object rather than a change to the old one, since earlier copies of the state may
    // still share it.
    state.triangleLayer.built = std::make_shared<const BuiltTriangleLayer>(
        BuiltTriangleLayer{state.triangles, state.width, state.height, vertices});
    return vertices;
}

VertexArray gridLayer(const EditorState& state)
{
    // rowYs goes before columnXs here, the reverse of findGridPoint; both have the same type, so a
    // swap would compile unnoticed.
    return state.gridVisible ? buildGridVertices(state.rowYs, state.columnXs, state.width, state.height)
                             : VertexArray{};
}

// A step past the edge is clamped: row 15 stays 15 on a step down, yet the markers are still sent.
// That also brings the square back from wherever hover last showed it.
Transition moveCursor(const EditorState& state, int rowStep, int columnStep)
{
    EditorState next = state;
    next.cursorRow = std::clamp(state.cursorRow + rowStep, 0, GRID_POINTS - 1);
    next.cursorColumn = std::clamp(state.cursorColumn + columnStep, 0, GRID_POINTS - 1);
    // Built in a statement of its own: the order in which arguments are evaluated is unspecified,
    // so inside the draw call this could read next after it was moved from.
    VertexArray markers = markersOver(next, buildCursorMarker(next.cursorRow, next.cursorColumn, canvasGeometry(next)));
    return draw(std::move(next), ReplaceMarkers{std::move(markers)});
}

// Shows the cursor square at the grid point under the mouse, if any; the
// keyboard cursor stays where it is.
Transition hover(EditorState state)
{
    const std::optional<GridPoint> hit = findGridPoint(state.mouseX, state.mouseY, state.columnXs, state.rowYs);
    // Away from the grid points the base is empty, so the cursor square disappears and only the
    // pending squares stay.
    VertexArray base = hit ? buildCursorMarker(hit->row, hit->column, canvasGeometry(state)) : VertexArray{};
    VertexArray markers = markersOver(state, std::move(base));
    return draw(std::move(state), ReplaceMarkers{std::move(markers)});
}

Transition mouseMove(const EditorState& state, const MouseMove& move)
{
    // The position is kept because mouseDown and the hover after a MouseUp read it from the state:
    // a click counts where the last move left the mouse.
    EditorState next = state;
    next.mouseX = move.x;
    next.mouseY = move.y;
    return hover(std::move(next));
}

// The third corner closes the pending pair into the newest triangle; the
// marker layer empties with it.
Transition completeTriangle(EditorState next, const Two& pending, Point third)
{
    next.triangles = next.triangles.pushFront(Triangle{pending.first, pending.second, third});
    next.pending = None{};
    TriangleVertices triangles = triangleLayer(next);
    return draw(std::move(next), ReplaceTrianglesClearMarkers{std::move(triangles)});
}

Transition pickAt(const EditorState& state, GridPoint at)
{
    // Tested before anything changes, so an ignored pick also keeps the redo points and the
    // cursor.
    if (!canPick(state)) {
        return unchanged(state);
    }
    const CanvasGeometry geometry = canvasGeometry(state);
    // Row 0, column 15 gives x = (30 - 15) / 15 = 1 and y = -(0 - 15) / 15 = 1, the top right
    // corner.
    const Point p = gridPointToSquare(at.row, at.column);
    VertexArray pickMarker = buildPickMarker(at.row, at.column, geometry);

    EditorState next = state;
    next.cursorRow = at.row;
    next.cursorColumn = at.column;
    // A new pick ends the redo chain: the undone points followed a sequence that this point now
    // replaces.
    next.redoPoints = {};
    // Visits state.pending, not next.pending: the branches assign next.pending and go on reading
    // the old points through pending, which would otherwise refer to a value just destroyed.
    return std::visit(Overloaded{
                          [&](const None&) {
                              next.pending = One{p};
                              return draw(std::move(next), ReplaceMarkers{std::move(pickMarker)});
                          },
                          [&](const One& pending) {
                              next.pending = Two{pending.first, p};
                              VertexArray markers = prependPointMarker(geometry, pickMarker, pending.first);
                              return draw(std::move(next), ReplaceMarkers{std::move(markers)});
                          },
                          [&](const Two& pending) { return completeTriangle(std::move(next), pending, p); },
                      },
                      state.pending);
}

Transition mouseDown(const EditorState& state)
{
    const std::optional<GridPoint> hit = findGridPoint(state.mouseX, state.mouseY, state.columnXs, state.rowYs);
    return hit ? pickAt(state, *hit) : unchanged(state);
}

// Takes back the most recently added point, reopening the newest triangle
// when nothing is pending.
Transition undo(const EditorState& state)
{
    const CanvasGeometry geometry = canvasGeometry(state);
    EditorState next = state;
    // Each undo moves one point to the front of redoPoints, so redo replays them in picking order.
    // For a triangle A, B, C, the first undo leaves A, B pending and C to redo; two more leave
    // nothing pending and A, B, C to redo.
    return std::visit(
        Overloaded{
            [&](const None&) {
                if (state.triangles.empty()) {
                    return unchanged(state);
                }
                const Triangle newest = state.triangles.front();
                next.triangles = state.triangles.rest();
                next.pending = Two{newest.first, newest.second};
                next.redoPoints = state.redoPoints.pushFront(newest.third);
                VertexArray markers = prependPointMarkers(geometry, {}, newest.first, newest.second);
                TriangleVertices triangles = triangleLayer(next);
                return draw(std::move(next), ReplaceTrianglesAndMarkers{std::move(markers), std::move(triangles)});
            },
            [&](const One& pending) {
                next.pending = None{};
                next.redoPoints = state.redoPoints.pushFront(pending.first);
                return draw(std::move(next), ClearMarkers{});
            },
            [&](const Two& pending) {
                next.pending = One{pending.first};
                next.redoPoints = state.redoPoints.pushFront(pending.second);
                return draw(std::move(next), ReplaceMarkers{prependPointMarker(geometry, {}, pending.first)});
            },
        },
        state.pending);
}

Transition redo(const EditorState& state)
{
    if (state.redoPoints.empty()) {
        return unchanged(state);
    }
    const CanvasGeometry geometry = canvasGeometry(state);
    const Point p = state.redoPoints.front();
    EditorState next = state;
    // Only the replayed point is dropped, so that further redos can follow; pickAt clears the
    // whole list instead.
    next.redoPoints = state.redoPoints.rest();
    return std::visit(Overloaded{
                          [&](const None&) {
                              next.pending = One{p};
                              return draw(std::move(next), ReplaceMarkers{prependPointMarker(geometry, {}, p)});
                          },
                          [&](const One& pending) {
                              next.pending = Two{pending.first, p};
                              VertexArray markers = prependPointMarkers(geometry, {}, pending.first, p);
                              return draw(std::move(next), ReplaceMarkers{std::move(markers)});
                          },
                          [&](const Two& pending) { return completeTriangle(std::move(next), pending, p); },
                      },
                      state.pending);
}

Transition toggleGrid(const EditorState& state)
{
    EditorState next = state;
    next.gridVisible = !state.gridVisible;
    VertexArray grid = gridLayer(next);
    return draw(std::move(next), ReplaceGrid{std::move(grid)});
}

FileRequest requestOf(HeldRequest kind, const TriangleList& triangles)
{
    switch (kind) {
    case HeldRequest::Save:
        return SaveDrawing{triangles};
    case HeldRequest::Export:
        return ExportDrawing{triangles};
    case HeldRequest::Load:
        break;
    }
    return LoadDrawing{};
}

// Sent at once, or held behind the last unanswered load.
Transition saveOrExport(const EditorState& state, HeldRequest kind)
{
    if (state.sentLoads > 0) {
        EditorState next = state;
        next.held.push_back(kind);
        return unchanged(std::move(next));
    }
    return request(state, requestOf(kind, state.triangles));
}

// Loads in a row all go out at once; one asked behind a held request waits
// its turn, so that it reads what a save before it wrote.
Transition load(const EditorState& state)
{
    EditorState next = state;
    // Tests held, not sentLoads. Load, Load sends both and makes sentLoads 2; Load, Save, Load
    // sends the first and holds Save, Load.
    if (!state.held.empty()) {
        next.held.push_back(HeldRequest::Load);
        return unchanged(std::move(next));
    }
    ++next.sentLoads;
    return request(std::move(next), LoadDrawing{});
}

// The file task answers loads in order, so an answer is that of the oldest
// unanswered load. Once the last sent load is answered, the held requests go
// out, up to and including the next held load, with the drawing as the answer
// left it. An answer to no load (a stray message) releases nothing.
Transition answered(Transition next)
{
    EditorState& state = next.state;
    if (state.sentLoads == 0) {
        return next;
    }
    if (--state.sentLoads > 0) {
        return next;
    }
    std::size_t released = 0;
    // A released load counts as sent, which ends the loop and keeps what follows waiting for its
    // answer. From Save, Load, Export, the first two go out, sentLoads becomes 1 and Export stays
    // held.
    while (released < state.held.size() && state.sentLoads == 0) {
        const HeldRequest kind = state.held[released++];
        next.released.push_back(requestOf(kind, state.triangles));
        if (kind == HeldRequest::Load) {
            state.sentLoads = 1;
        }
    }
    state.held.erase(state.held.begin(), state.held.begin() + static_cast<std::ptrdiff_t>(released));
    return next;
}

Transition drawingLoaded(const EditorState& state, const DrawingLoaded& loaded)
{
    EditorState next = state;
    next.triangles = loaded.triangles;
    next.pending = None{};
    next.redoPoints = {};
    TriangleVertices triangles = triangleLayer(next);
    // answered comes last because the requests it releases carry state.triangles, which must
    // already be the loaded drawing. A failed load skips the replacement but still passes through
    // answered, or the held requests would wait for ever.
    return answered(draw(std::move(next), ReplaceTrianglesClearMarkers{std::move(triangles)}));
}

// Re-lays the canvas; the triangles keep their drawing-square coordinates and
// so follow the drawing square. The cursor square is not redrawn.
Transition resize(const EditorState& state, const Resize& size)
{
    EditorState next = state;
    next.width = size.width;
    next.height = size.height;
    // The new size and positions must be in next before the three layers are built, as each is
    // computed from them.
    const GridLayout layout = computeGridPositions(size.width, size.height);
    next.columnXs = layout.columnXs;
    next.rowYs = layout.rowYs;
    VertexArray markers = markersOver(next, {});
    VertexArray grid = gridLayer(next);
    TriangleVertices triangles = triangleLayer(next);
    return draw(std::move(next), ReplaceAllLayers{std::move(markers), std::move(grid), std::move(triangles)});
}

} // namespace

EditorState initialEditorState()
{
    // The positions must match the size set below, since later only resize computes them again.
    const GridLayout layout = computeGridPositions(INITIAL_WIDTH, INITIAL_HEIGHT);
    EditorState state;
    state.width = INITIAL_WIDTH;
    state.height = INITIAL_HEIGHT;
    state.columnXs = layout.columnXs;
    state.rowYs = layout.rowYs;
    return state;
}

CanvasGeometry canvasGeometry(const EditorState& state)
{
    return {state.width, state.height, state.columnXs, state.rowYs};
}

Transition update(const EditorState& state, const EditorMessage& message)
{
    // std::visit needs a callable for each alternative, so a message type added without a handler
    // here does not compile. Rows count from the top, hence -1 for CursorUp.
    return std::visit(Overloaded{
                          [&](const MouseDown&) { return mouseDown(state); },
                          [&](const MouseUp&) { return hover(state); },
                          [&](const MouseMove& move) { return mouseMove(state, move); },
                          [&](const Resize& size) { return resize(state, size); },
                          [&](const CursorUp&) { return moveCursor(state, -1, 0); },
                          [&](const CursorDown&) { return moveCursor(state, 1, 0); },
                          [&](const CursorLeft&) { return moveCursor(state, 0, -1); },
                          [&](const CursorRight&) { return moveCursor(state, 0, 1); },
                          [&](const Pick&) {
                              return pickAt(state, GridPoint{state.cursorRow, state.cursorColumn});
                          },
                          [&](const Undo&) { return undo(state); },
                          [&](const Redo&) { return redo(state); },
                          [&](const ToggleGrid&) { return toggleGrid(state); },
                          [&](const Save&) { return saveOrExport(state, HeldRequest::Save); },
                          [&](const Export&) { return saveOrExport(state, HeldRequest::Export); },
                          [&](const Load&) { return load(state); },
                          [&](const DrawingLoaded& loaded) { return drawingLoaded(state, loaded); },
                          [&](const LoadFailed&) { return answered(unchanged(state)); },
                      },
                      message);
}
