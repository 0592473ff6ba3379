/*
 * Checks the pure step from window events to editor messages, with no window or GL context. Keys
 * run through a table of key, action and modifiers, and buttons, positions and sizes go through
 * translateEvent, where an empty optional means that the editor hears nothing. Cursor scaling is
 * tested apart from that, as inFramebufferPixels works on a position before it becomes a message.
 * The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/input-translation.h"
#include "bridge/glfw-input.h"

namespace {

using namespace bridge;

// GLFW's modifier bits, joined with | when several are held: Ctrl+Shift is 2 | 1, which is 3.
constexpr int CONTROL = 2;
constexpr int SHIFT = 1;
constexpr int ALT = 4;
constexpr int SUPER = 8;

// An empty `expected` means the combination must send no message.
struct KeyCase {
    const char* name;
    int key;
    int action;
    int mods;
    std::optional<EditorMessage> expected;
};

// Modifiers have to match as a whole: Ctrl+Z undoes, but Ctrl+Alt+Z and plain Z send nothing.
// Holding a key repeats undo, redo, the grid toggle and the arrows, while pick, save, load and
// export answer to the first press alone. A new binding needs rows for its press, its repeat and
// its near misses.
std::vector<KeyCase> keyCases()
{
    return {
        {"ctrl z undoes", KEY_Z, PRESS, CONTROL, Undo{}},
        {"held ctrl z undoes again", KEY_Z, REPEAT, CONTROL, Undo{}},
        {"ctrl shift z redoes", KEY_Z, PRESS, CONTROL | SHIFT, Redo{}},
        {"held ctrl shift z redoes again", KEY_Z, REPEAT, CONTROL | SHIFT, Redo{}},
        {"ctrl y redoes", KEY_Y, PRESS, CONTROL, Redo{}},
        {"held ctrl y redoes again", KEY_Y, REPEAT, CONTROL, Redo{}},
        {"g toggles the grid", KEY_G, PRESS, 0, ToggleGrid{}},
        {"held g toggles again", KEY_G, REPEAT, 0, ToggleGrid{}},
        {"ctrl s saves", KEY_S, PRESS, CONTROL, Save{}},
        {"ctrl l loads", KEY_L, PRESS, CONTROL, Load{}},
        {"ctrl e exports", KEY_E, PRESS, CONTROL, Export{}},
        {"up", KEY_UP, PRESS, 0, CursorUp{}},
        {"down", KEY_DOWN, PRESS, 0, CursorDown{}},
        {"left", KEY_LEFT, PRESS, 0, CursorLeft{}},
        {"right", KEY_RIGHT, PRESS, 0, CursorRight{}},
        {"held right repeats", KEY_RIGHT, REPEAT, 0, CursorRight{}},
        {"held up repeats", KEY_UP, REPEAT, 0, CursorUp{}},
        {"enter picks", KEY_ENTER, PRESS, 0, Pick{}},
        {"space picks", KEY_SPACE, PRESS, 0, Pick{}},

        {"held enter picks once", KEY_ENTER, REPEAT, 0, std::nullopt},
        {"held space picks once", KEY_SPACE, REPEAT, 0, std::nullopt},
        {"held ctrl s saves once", KEY_S, REPEAT, CONTROL, std::nullopt},
        {"held ctrl l loads once", KEY_L, REPEAT, CONTROL, std::nullopt},
        {"held ctrl e exports once", KEY_E, REPEAT, CONTROL, std::nullopt},
        {"releases send nothing", KEY_Z, RELEASE, CONTROL, std::nullopt},
        {"released arrow", KEY_LEFT, RELEASE, 0, std::nullopt},
        {"released g", KEY_G, RELEASE, 0, std::nullopt},
        {"ctrl shift y", KEY_Y, PRESS, CONTROL | SHIFT, std::nullopt},
        {"plain y", KEY_Y, PRESS, 0, std::nullopt},
        {"plain z", KEY_Z, PRESS, 0, std::nullopt},
        {"ctrl alt z", KEY_Z, PRESS, CONTROL | ALT, std::nullopt},
        {"shift g", KEY_G, PRESS, SHIFT, std::nullopt},
        {"ctrl g", KEY_G, PRESS, CONTROL, std::nullopt},
        {"plain s", KEY_S, PRESS, 0, std::nullopt},
        {"ctrl shift s", KEY_S, PRESS, CONTROL | SHIFT, std::nullopt},
        {"shift up", KEY_UP, PRESS, SHIFT, std::nullopt},
        {"ctrl down", KEY_DOWN, PRESS, CONTROL, std::nullopt},
        {"alt left", KEY_LEFT, PRESS, ALT, std::nullopt},
        {"super right", KEY_RIGHT, PRESS, SUPER, std::nullopt},
        {"shift enter", KEY_ENTER, PRESS, SHIFT, std::nullopt},
        {"ctrl space", KEY_SPACE, PRESS, CONTROL, std::nullopt},
        {"i is offered but unused", KEY_I, PRESS, 0, std::nullopt},
        {"ctrl i", KEY_I, PRESS, CONTROL, std::nullopt},
    };
}

TEST(KeyTable, EachCombinationSendsItsMessageOrNothing)
{
    for (const KeyCase& c : keyCases()) {
        EXPECT_EQ(translateKey(c.key, c.action, c.mods), c.expected) << c.name;
    }
}

// The numbers are written out because GLFW reports keys by these values; a constant that drifted
// would leave its binding dead while the table test, which uses the same constant, still passed.
// Letter keys have the code of the capital letter, so KEY_G is 71.
TEST(KeyTable, ExportedKeyValuesAreGlfwsOwn)
{
    EXPECT_EQ(KEY_DOWN, 264);
    EXPECT_EQ(KEY_RIGHT, 262);
    EXPECT_EQ(KEY_LEFT, 263);
    EXPECT_EQ(KEY_UP, 265);
    EXPECT_EQ(KEY_SPACE, 32);
    EXPECT_EQ(KEY_ENTER, 257);
    EXPECT_EQ(KEY_L, 76);
    EXPECT_EQ(KEY_I, 73);
    EXPECT_EQ(KEY_E, 69);
    EXPECT_EQ(KEY_S, 83);
    EXPECT_EQ(KEY_Z, 90);
    EXPECT_EQ(KEY_Y, 89);
    EXPECT_EQ(KEY_G, 71);
    EXPECT_EQ(PRESS, 1);
    EXPECT_EQ(RELEASE, 0);
    EXPECT_EQ(LEFT_MOUSE_BUTTON, 0);
}

// The button is checked as well as the action: button 1 gives nothing even on release. For button
// 0 anything other than PRESS ends the press, so REPEAT gives MouseUp.
TEST(WindowEvents, OnlyTheLeftButtonCountsAndAnyNonPressIsARelease)
{
    EXPECT_EQ(translateEvent(MouseButton{0, PRESS}), EditorMessage{MouseDown{}});
    EXPECT_EQ(translateEvent(MouseButton{0, RELEASE}), EditorMessage{MouseUp{}});
    EXPECT_EQ(translateEvent(MouseButton{0, REPEAT}), EditorMessage{MouseUp{}});
    EXPECT_EQ(translateEvent(MouseButton{1, PRESS}), std::nullopt); // right
    EXPECT_EQ(translateEvent(MouseButton{2, PRESS}), std::nullopt); // middle
    EXPECT_EQ(translateEvent(MouseButton{1, RELEASE}), std::nullopt);
}

// Translation neither clamps nor rounds: a cursor left of or above the window keeps its negative
// position, and an empty framebuffer is still sent on as 0 x 0. A window size sends no message, as
// it matters for cursor scaling alone.
TEST(WindowEvents, PositionsAndSizesPassThroughUnchanged)
{
    EXPECT_EQ(translateEvent(CursorPosition{12.25f, -3.5f}), EditorMessage{(MouseMove{12.25f, -3.5f})});
    EXPECT_EQ(translateEvent(FramebufferSize{0, 0}), EditorMessage{(Resize{0, 0})});
    EXPECT_EQ(translateEvent(FramebufferSize{1280, 720}), EditorMessage{(Resize{1280, 720})});
    // The scancode plays no part.
    EXPECT_EQ(translateEvent(KeyEvent{KEY_G, 999, PRESS, 0}), EditorMessage{ToggleGrid{}});
    EXPECT_EQ(translateEvent(WindowSize{500, 450}), std::nullopt);
}

// Bit patterns, so that -0 and NaN are told apart too.
std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

// A scaled axis is position times framebuffer size over window size, worked out in double and
// rounded to float once at the end. An axis whose two sizes are equal must skip the sum
// altogether, so that its float comes back untouched.
TEST(CursorScaling, EachAxisGoesByItsFramebufferOverWindowSizeAndAnAxisOfEqualSizesStaysBitForBit)
{
    constexpr float NAN_ = std::numeric_limits<float>::quiet_NaN();
    constexpr float TINY = std::numeric_limits<float>::denorm_min();
    // The window's width and height come first, then the framebuffer's.
    const WindowScale same{1000, 900, 1000, 900};
    const WindowScale twice{1000, 900, 2000, 1800};
    struct Case {
        const char* name;
        CursorPosition position;
        WindowScale scale;
        CursorPosition expected;
    };
    // At scale 2, 10.5 becomes 10.5 * 2000 / 1000 = 21; at 1.5, 7 becomes 7 * 1350 / 900 = 10.5.
    // An axis with a zero or negative size on either side keeps its position, which avoids
    // dividing by zero, while the other axis still scales: a window 0 wide leaves x at 5 and takes
    // y from 5 to 10.
    const std::vector<Case> cases{
        {"equal sizes, a grid point", {110.0f, 60.0f}, same, {110.0f, 60.0f}},
        {"equal sizes, no exact float", {0.1f, 899.9f}, same, {0.1f, 899.9f}},
        {"equal sizes, outside the window", {-3.5f, 1e10f}, same, {-3.5f, 1e10f}},
        {"equal sizes, minus zero and the least float", {-0.0f, TINY}, same, {-0.0f, TINY}},
        {"equal sizes, not a number", {NAN_, -NAN_}, same, {NAN_, -NAN_}},
        {"equal odd sizes", {0.1f, 0.3f}, {1, 3, 1, 3}, {0.1f, 0.3f}},
        {"scale 2", {10.5f, 20.25f}, twice, {21.0f, 40.5f}},
        {"scale 2, the far corner", {999.75f, 899.5f}, twice, {1999.5f, 1799.0f}},
        {"scale 2, outside the window", {-3.5f, 950.0f}, twice, {-7.0f, 1900.0f}},
        {"scale 3", {0.1f, 300.0f}, {1000, 900, 3000, 2700}, {static_cast<float>(0.1f * 3.0), 900.0f}},
        {"scale 1.5, one rounding",
         {0.1f, 7.0f},
         {1000, 900, 1500, 1350},
         {static_cast<float>(0.1f * 1500.0 / 1000.0), 10.5f}},
        {"only the width differs", {10.5f, 0.1f}, {1000, 900, 2000, 900}, {21.0f, 0.1f}},
        {"only the height differs", {0.1f, 20.25f}, {1000, 900, 1000, 1800}, {0.1f, 40.5f}},
        {"a window of no width", {5.0f, 5.0f}, {0, 900, 2000, 1800}, {5.0f, 10.0f}},
        {"a framebuffer of no height", {5.0f, 5.0f}, {1000, 900, 2000, 0}, {10.0f, 5.0f}},
        {"negative sizes", {5.0f, 5.0f}, {-1000, 900, 2000, -1800}, {5.0f, 5.0f}},
        {"nothing known yet", {7.25f, 8.5f}, {}, {7.25f, 8.5f}},
    };
    for (const Case& c : cases) {
        const CursorPosition got = inFramebufferPixels(c.position, c.scale);
        // NaN does not equal itself as a float, so the NaN case can pass only when bits are
        // compared. The message prints the floats, as bit patterns are hard to read.
        EXPECT_EQ(bitsOf(got.x), bitsOf(c.expected.x)) << c.name << ": x " << got.x << ", not " << c.expected.x;
        EXPECT_EQ(bitsOf(got.y), bitsOf(c.expected.y)) << c.name << ": y " << got.y << ", not " << c.expected.y;
    }
}

} // namespace
