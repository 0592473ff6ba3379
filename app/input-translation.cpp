#include "app/input-translation.h"

#include <array>

#include "bridge/glfw-input.h"

using namespace bridge;

namespace {

// Repeating keys act on every press and auto-repeat; the others only on the
// first press, so holding Ctrl+S saves once.
enum class Admits { NotRelease, PressOnly };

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

bool admitted(Admits admits, int action)
{
    return admits == Admits::NotRelease ? action != RELEASE : action == PRESS;
}

} // namespace

std::optional<EditorMessage> translateKey(int key, int action, int mods)
{
    for (const KeyRule& rule : KEY_TABLE) {
        if (rule.key == key && rule.mods == mods && admitted(rule.admits, action)) {
            return rule.message;
        }
    }
    return std::nullopt;
}

std::optional<EditorMessage> translateEvent(const WindowEvent& event)
{
    struct Translate {
        std::optional<EditorMessage> operator()(const CursorPosition& e) const { return MouseMove{e.x, e.y}; }
        std::optional<EditorMessage> operator()(const MouseButton& e) const
        {
            if (e.button != LEFT_MOUSE_BUTTON) {
                return std::nullopt;
            }
            if (e.action == PRESS) {
                return MouseDown{};
            }
            return MouseUp{};
        }
        std::optional<EditorMessage> operator()(const FramebufferSize& e) const { return Resize{e.width, e.height}; }
        std::optional<EditorMessage> operator()(const KeyEvent& e) const
        {
            return translateKey(e.key, e.action, e.mods);
        }
    };
    return std::visit(Translate{}, event);
}
