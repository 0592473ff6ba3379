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

using WindowEvent = std::variant<CursorPosition, MouseButton, FramebufferSize, KeyEvent>;

// GLFW's modifier bits.
inline constexpr int MOD_SHIFT = 1;
inline constexpr int MOD_CONTROL = 2;

// The message a key sends, if any: key, action and modifier bits must match
// one row of the key table exactly.
std::optional<EditorMessage> translateKey(int key, int action, int mods);

// The message a window event sends, if any.
std::optional<EditorMessage> translateEvent(const WindowEvent& event);
