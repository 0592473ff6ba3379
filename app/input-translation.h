#pragma once

#include <optional>
#include <variant>

#include "editor/messages.h"

// The window callbacks' arguments as they arrive from the bridge.
struct CursorPosition {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const CursorPosition&) const = default;
};
struct MouseButton {
    int button = 0;
    int action = 0;
    bool operator==(const MouseButton&) const = default;
};
struct FramebufferSize {
    int width = 0;
    int height = 0;
    bool operator==(const FramebufferSize&) const = default;
};
struct KeyEvent {
    int key = 0;
    int scancode = 0;
    int action = 0;
    int mods = 0;
    bool operator==(const KeyEvent&) const = default;
};

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

using WindowEvent = std::variant<CursorPosition, MouseButton, FramebufferSize, KeyEvent, WindowSize>;

// The window's size in window coordinates, which the cursor position comes
// in, and its framebuffer's in pixels, which the editor lays out and picks
// in. They differ on a scaled output: at scale 2 on Wayland the framebuffer
// is twice the window's size each way.
struct WindowScale {
    int windowWidth = 0;
    int windowHeight = 0;
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    bool operator==(const WindowScale&) const = default;
};

// The cursor position in framebuffer pixels: each axis times its framebuffer
// size over its window size. An axis whose two sizes are equal, as always on
// X11, keeps the position untouched, bit for bit; so does one with a size of
// 0 or less, which gives no ratio.
CursorPosition inFramebufferPixels(CursorPosition position, const WindowScale& scale);

// GLFW's modifier bits.
inline constexpr int MOD_SHIFT = 1;
inline constexpr int MOD_CONTROL = 2;

// The message a key sends, if any: key, action and modifier bits must match
// one row of the key table exactly.
std::optional<EditorMessage> translateKey(int key, int action, int mods);

// The message a window event sends, if any; a cursor position is passed on
// as it comes, so it must already be in framebuffer pixels.
std::optional<EditorMessage> translateEvent(const WindowEvent& event);
