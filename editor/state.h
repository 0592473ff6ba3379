#pragma once

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "app/draw-command.h"
#include "editor/layout.h"
#include "editor/messages.h"
#include "editor/persistent-list.h"
#include "editor/types.h"

// The pending points keep their plain names None, One and Two. X11 defines
// None as a macro, so X11 headers stay out of any file that includes this one.
#ifdef None
#error "None is defined as a macro (X11?); keep X11 headers out of files that include editor/state.h"
#endif

// The corners picked towards the next triangle, earlier-picked first.
struct None {
    bool operator==(const None&) const = default;
};
struct One {
    Point first;
    bool operator==(const One&) const = default;
};
struct Two {
    Point first;
    Point second;
    bool operator==(const Two&) const = default;
};

using PendingPoints = std::variant<None, One, Two>;

// The framebuffer as the window opens.
inline constexpr int INITIAL_WIDTH = 1000;
inline constexpr int INITIAL_HEIGHT = 900;

// A request held because a load before it is unanswered. The file task serves
// requests in the order it gets them, so once one is held, every later one is
// held behind it, a load too; they go out in the order they were asked, a save
// or export carrying the drawing as the answers before it left it.
enum class HeldRequest {
    Save,
    Export,
    Load,
};

// The triangle layer as last built and sent, with the list and size it was
// built for. Walking the list is slow at its node-by-node pace (about 10 ms
// for 100,000 triangles), so a triangle added or undone changes a copy of
// this. The array is the one sent, shared, not a copy of it.
struct BuiltTriangleLayer {
    TriangleList triangles;
    int width = 0;
    int height = 0;
    TriangleVertices vertices;
};

// A cache, no part of the state's value: states that differ only in it are equal.
struct TriangleLayerCache {
    std::shared_ptr<const BuiltTriangleLayer> built;
    bool operator==(const TriangleLayerCache&) const { return true; }
};

// A persistent value: copying it shares the triangle and redo lists, so a
// message that leaves the drawing alone costs the same at any drawing size.
struct EditorState {
    int width = 0; // framebuffer pixels
    int height = 0;
    bool gridVisible = true;
    float mouseX = 0.0f; // framebuffer pixels, as the cursor handler passes them on
    float mouseY = 0.0f;
    int cursorRow = 0; // keyboard cursor, 0..15
    int cursorColumn = 0;
    GridPositions rowYs{};
    GridPositions columnXs{};
    TriangleList triangles; // newest first
    PendingPoints pending;
    PersistentList<Point> redoPoints; // most recently undone first
    int sentLoads = 0;                // asked of the file task and not yet answered
    std::vector<HeldRequest> held;    // oldest first; only while sentLoads > 0
    TriangleLayerCache triangleLayer;
    bool operator==(const EditorState&) const = default;
};

// The state at start-up: the initial framebuffer and its grid layout, an
// empty drawing.
EditorState initialEditorState();

CanvasGeometry canvasGeometry(const EditorState& state);

using EditorOutput = std::variant<DrawCommand, FileRequest>;

struct Transition {
    EditorState state;
    std::optional<EditorOutput> output; // at most one command or request
    // The requests that a load's answer released, in the order they were
    // asked; they go to the file task after output.
    std::vector<FileRequest> released;
    bool operator==(const Transition&) const = default;
};

// The editor's reaction to one message. While the drawing square has no
// scale (a zero or one-pixel side, or one too large for floats), Pick and
// MouseDown are ignored: the markers of its corners could not be placed.
// While a load is unanswered, Save and Export are held, and so is every
// request after a held one (see HeldRequest).
Transition update(const EditorState& state, const EditorMessage& message);
