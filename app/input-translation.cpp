/*
 * Turns window events into editor messages, without keeping any state. Keys go through a fixed
 * table matched on key, modifiers and action; the other events map directly by their type. Cursor
 * positions are scaled by a separate call, which has to come before translateEvent because that
 * passes them on unchanged.
 */
#include "app/input-translation.h"

#include <array>

#include "bridge/glfw-input.h"
#include "common/overloaded.h"

using namespace bridge;

namespace {

// Repeating keys act on every press and auto-repeat; the others only on the
// first press, so holding Ctrl+S saves once.
enum class Admits { NotRelease, PressOnly };

// One shortcut: the message is a ready-made value, copied out each time the rule matches.
struct KeyRule {
    int key;
    Admits admits;
    int mods;
    EditorMessage message;
};

const std::array<KeyRule, 13> KEY_TABLE{{
    {KEY_Z, Admits::NotRelease, MOD_CONTROL, Undo{}},
    {KEY_Z, Admits::NotRelease, MOD_CONTROL | MOD_SHIFT, Redo{}},
    {KEY_Y, Admits::NotRelease, MOD_CONTROL, Redo{}},
    {KEY_G, Admits::NotRelease, 0, ToggleGrid{}},
    {KEY_S, Admits::PressOnly, MOD_CONTROL, Save{}},
    {KEY_L, Admits::PressOnly, MOD_CONTROL, Load{}},
    {KEY_E, Admits::PressOnly, MOD_CONTROL, Export{}},
    {KEY_UP, Admits::NotRelease, 0, CursorUp{}},
    {KEY_DOWN, Admits::NotRelease, 0, CursorDown{}},
    {KEY_LEFT, Admits::NotRelease, 0, CursorLeft{}},
    {KEY_RIGHT, Admits::NotRelease, 0, CursorRight{}},
    {KEY_ENTER, Admits::PressOnly, 0, Pick{}},
    {KEY_SPACE, Admits::PressOnly, 0, Pick{}},
}};

bool admitted(Admits admits, int action) { return admits == Admits::NotRelease ? action != RELEASE : action == PRESS; }

// In double, where a float times a size below 2^29 is exact, so the one
// rounding is the division's (then the float's).
float scaled(float position, int windowSize, int framebufferSize)
{
    // Until both sizes are known they are 0, and the position then passes through instead of being
    // divided by zero.
    if (windowSize == framebufferSize || windowSize <= 0 || framebufferSize <= 0) {
        return position;
    }
    // With a window 800 wide and a framebuffer 1600 wide, position 100.5 becomes 201.
    return static_cast<float>(static_cast<double>(position) * framebufferSize / windowSize);
}

} // namespace

std::optional<EditorMessage> translateKey(int key, int action, int mods)
{
    for (const KeyRule& rule : KEY_TABLE) {
        // Modifiers must be equal, not merely included: Ctrl+Z (2) and Ctrl+Shift+Z (3) reach
        // different rows, and Ctrl+Shift+S finds none. This also makes the order of the rows
        // irrelevant.
        if (rule.key == key && rule.mods == mods && admitted(rule.admits, action)) {
            return rule.message;
        }
    }
    return std::nullopt;
}

CursorPosition inFramebufferPixels(CursorPosition position, const WindowScale& scale)
{
    // Each axis has its own ratio, so one can be scaled while the other stays untouched.
    return {scaled(position.x, scale.windowWidth, scale.framebufferWidth),
            scaled(position.y, scale.windowHeight, scale.framebufferHeight)};
}

std::optional<EditorMessage> translateEvent(const WindowEvent& event)
{
    using Result = std::optional<EditorMessage>;
    return std::visit(Overloaded{
                          [](const CursorPosition& e) -> Result {
                              return MouseMove{e.x, e.y};
                          },
                          [](const MouseButton& e) -> Result {
                              if (e.button != LEFT_MOUSE_BUTTON) {
                                  return std::nullopt;
                              }
                              if (e.action == PRESS) {
                                  return MouseDown{};
                              }
                              // Whatever is not a press of the left button counts as its release.
                              return MouseUp{};
                          },
                          [](const FramebufferSize& e) -> Result {
                              return Resize{e.width, e.height};
                          },
                          [](const KeyEvent& e) -> Result { return translateKey(e.key, e.action, e.mods); },
                          [](const WindowSize&) -> Result { return std::nullopt; },
                      },
                      event);
}
