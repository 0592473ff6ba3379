#pragma once

#include <optional>
#include <variant>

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

inline constexpr int INITIAL_WIDTH = 1000;
inline constexpr int INITIAL_HEIGHT = 900;

// A persistent value: copying it shares the triangle and redo lists, so a
// message that leaves the drawing alone costs the same at any drawing size.
struct EditorState {
    int width = INITIAL_WIDTH; // framebuffer pixels
    int height = INITIAL_HEIGHT;
    bool gridVisible = true;
    float mouseX = 0.0f; // window coordinates, as the cursor callback reports them
    float mouseY = 0.0f;
    int cursorRow = 0; // keyboard cursor, 0..15
    int cursorColumn = 0;
    GridPositions rowYs = computeGridPositions(INITIAL_WIDTH, INITIAL_HEIGHT).rowYs;
    GridPositions columnXs = computeGridPositions(INITIAL_WIDTH, INITIAL_HEIGHT).columnXs;
    TriangleList triangles; // newest first
    PendingPoints pending;
    PersistentList<Point> redoPoints; // most recently undone first
    bool operator==(const EditorState&) const = default;
};

// The state at start-up: a 1000 x 900 framebuffer, an empty drawing.
EditorState initialEditorState();

CanvasGeometry canvasGeometry(const EditorState& state);

using EditorOutput = std::variant<DrawCommand, FileRequest>;

struct Transition {
    EditorState state;
    std::optional<EditorOutput> output; // at most one command or request
    bool operator==(const Transition&) const = default;
};

// The editor's reaction to one message. While the drawing square has no
// scale (a zero or one-pixel side), Pick and MouseDown are ignored: a corner
// would come out infinite or NaN.
Transition update(const EditorState& state, const EditorMessage& message);
