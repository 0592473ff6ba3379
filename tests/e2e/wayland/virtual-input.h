#pragma once

// A Wayland client of the compositor's virtual keyboard and virtual pointer,
// speaking the wire protocol itself: the keys and the pointer a user would
// use, as the compositor's seat hands them to the program under test.

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// evdev key codes (linux/input-event-codes.h), which GLFW maps by its own table.
inline constexpr std::uint32_t EV_KEY_LEFTCTRL = 29;
inline constexpr std::uint32_t EV_KEY_ENTER = 28;
inline constexpr std::uint32_t EV_KEY_S = 31;
inline constexpr std::uint32_t EV_KEY_L = 38;
inline constexpr std::uint32_t EV_KEY_Z = 44;
inline constexpr std::uint32_t EV_KEY_G = 34;
inline constexpr std::uint32_t EV_KEY_UP = 103;
inline constexpr std::uint32_t EV_KEY_LEFT = 105;
inline constexpr std::uint32_t EV_KEY_RIGHT = 106;
inline constexpr std::uint32_t EV_KEY_DOWN = 108;

class VirtualInput {
public:
    // Connects to the compositor's socket and makes a keyboard with the
    // standard US keymap (keymapText, as `xkbcli compile-keymap` writes it)
    // and a pointer on its seat; throws if the compositor offers neither.
    VirtualInput(const std::string& socketPath, const std::string& keymapText);
    ~VirtualInput();
    VirtualInput(const VirtualInput&) = delete;
    VirtualInput& operator=(const VirtualInput&) = delete;

    // A press and a release, with Control held as asked. Each event is
    // followed by a round trip, so the compositor has handled it (and sent
    // it on) before the call returns, then a short pause.
    void tapKey(std::uint32_t code, bool control = false);
    // The pointer at a position in the output layout's logical pixels.
    void movePointer(int x, int y, int layoutWidth, int layoutHeight);
    void click();

private:
    void key(std::uint32_t code, bool pressed);
    void send(std::uint32_t object, std::uint16_t opcode, const std::vector<std::uint32_t>& words, int fd = -1);
    void roundTrip();
    void readEvents(std::uint32_t untilDone);

    int socketFd = -1;
    std::uint32_t nextId = 2;
    std::uint32_t keyboard = 0;
    std::uint32_t pointer = 0;
    std::uint32_t modifiers = 0;
    struct Global {
        std::uint32_t name;
        std::string interface;
        std::uint32_t version;
    };
    std::vector<Global> globals;
    std::string pending; // bytes read but not yet a whole message
};

} // namespace e2e
