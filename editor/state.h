#pragma once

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

// A save or export asked for while a load is unanswered. It is held until
// that load (and every one before it) is answered, and then carries the
// drawing the answer leaves.
enum class HeldRequest {
    Save,
    Export,
};

// A load asked of the file task and not yet answered, with the requests held
// behind it: those asked after it and before the next load. The file task
// serves requests in order, so the answers come in the order of the loads.
struct UnansweredLoad {
    std::vector<HeldRequest> heldAfter;
    bool operator==(const UnansweredLoad&) const = default;
};

// A persistent value: copying it shares the triangle and redo lists, so a
// message that leaves the drawing alone costs the same at any drawing size.
struct EditorState {
    int width = 0; // framebuffer pixels
    int height = 0;
    bool gridVisible = true;
    float mouseX = 0.0f; // window coordinates, as the cursor callback reports them
    float mouseY = 0.0f;
    int cursorRow = 0; // keyboard cursor, 0..15
    int cursorColumn = 0;
    GridPositions rowYs{};
    GridPositions columnXs{};
    TriangleList triangles; // newest first
    PendingPoints pending;
    PersistentList<Point> redoPoints;            // most recently undone first
    std::vector<UnansweredLoad> unansweredLoads; // oldest first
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
    // The saves and exports that a load's answer released, in the order they
    // were asked; they go to the file task after output.
    std::vector<FileRequest> released;
    bool operator==(const Transition&) const = default;
};

// The editor's reaction to one message. While the drawing square has no
// scale (a zero or one-pixel side, or one too large for floats), Pick and
// MouseDown are ignored: the markers of its corners could not be placed.
// While a load is unanswered, Save and Export are held (see UnansweredLoad).
Transition update(const EditorState& state, const EditorMessage& message);
