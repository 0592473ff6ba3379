#pragma once

#include <variant>

#include "editor/types.h"

// What the editor task reacts to: input events from the window, and the
// answers of the file task to a load.
struct MouseDown {
    bool operator==(const MouseDown&) const = default;
};
struct MouseUp {
    bool operator==(const MouseUp&) const = default;
};
struct MouseMove {
    float x = 0.0f; // framebuffer pixels from the top-left corner
    float y = 0.0f;
    bool operator==(const MouseMove&) const = default;
};
struct Resize {
    int width = 0; // framebuffer pixels
    int height = 0;
    bool operator==(const Resize&) const = default;
};
struct CursorUp {
    bool operator==(const CursorUp&) const = default;
};
struct CursorDown {
    bool operator==(const CursorDown&) const = default;
};
struct CursorLeft {
    bool operator==(const CursorLeft&) const = default;
};
struct CursorRight {
    bool operator==(const CursorRight&) const = default;
};
struct Pick {
    bool operator==(const Pick&) const = default;
};
struct Undo {
    bool operator==(const Undo&) const = default;
};
struct Redo {
    bool operator==(const Redo&) const = default;
};
struct ToggleGrid {
    bool operator==(const ToggleGrid&) const = default;
};
struct Save {
    bool operator==(const Save&) const = default;
};
struct Load {
    bool operator==(const Load&) const = default;
};
struct Export {
    bool operator==(const Export&) const = default;
};
struct DrawingLoaded {
    TriangleList triangles; // in the order of the drawing file
    bool operator==(const DrawingLoaded&) const = default;
};
struct LoadFailed {
    bool operator==(const LoadFailed&) const = default;
};

using EditorMessage = std::variant<MouseDown, MouseUp, MouseMove, Resize, CursorUp, CursorDown, CursorLeft, CursorRight,
                                   Pick, Undo, Redo, ToggleGrid, Save, Load, Export, DrawingLoaded, LoadFailed>;

// What the editor asks of the file task. The lists are snapshots, newest first.
struct SaveDrawing {
    TriangleList triangles;
    bool operator==(const SaveDrawing&) const = default;
};
struct ExportDrawing {
    TriangleList triangles;
    bool operator==(const ExportDrawing&) const = default;
};
struct LoadDrawing {
    bool operator==(const LoadDrawing&) const = default;
};

using FileRequest = std::variant<SaveDrawing, ExportDrawing, LoadDrawing>;
