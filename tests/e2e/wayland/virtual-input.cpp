/*
 * Speaks the Wayland wire protocol over a Unix socket to feed synthetic key and pointer events to
 * a compositor. The constructor connects, collects the announced globals, binds the three it needs
 * and creates the two virtual devices; the input methods then send requests on those devices.
 * Outgoing requests pass through send, which frames them and can attach a file descriptor. Each
 * step ends in roundTrip, whose reply readEvents waits for, so failures surface as exceptions near
 * the call that caused them. The object id counter and the buffer of unread bytes are shared by
 * these steps, so calls must not overlap.
 */
#include "virtual-input.h"

#include <chrono>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace e2e {

namespace {

// The display is object 1 on every Wayland connection. Opcodes count separately for each
// interface, and for requests and events, so equal values below don't clash: DISPLAY_SYNC is sent,
// DISPLAY_ERROR is received.
constexpr std::uint32_t DISPLAY = 1;
constexpr std::uint16_t DISPLAY_SYNC = 0;
constexpr std::uint16_t DISPLAY_GET_REGISTRY = 1;
constexpr std::uint16_t DISPLAY_ERROR = 0;
constexpr std::uint16_t REGISTRY_BIND = 0;
constexpr std::uint16_t REGISTRY_GLOBAL = 0;
constexpr std::uint16_t CALLBACK_DONE = 0;
constexpr std::uint16_t KEYBOARD_MANAGER_CREATE = 0;
constexpr std::uint16_t KEYBOARD_KEYMAP = 0;
constexpr std::uint16_t KEYBOARD_KEY = 1;
constexpr std::uint16_t KEYBOARD_MODIFIERS = 2;
constexpr std::uint16_t POINTER_MANAGER_CREATE = 0;
constexpr std::uint16_t POINTER_MOTION_ABSOLUTE = 1;
constexpr std::uint16_t POINTER_BUTTON = 2;
constexpr std::uint16_t POINTER_FRAME = 4;
constexpr std::uint32_t KEYMAP_FORMAT_XKB_V1 = 1;
constexpr std::uint32_t CONTROL_MASK = 1u << 2; // Control is the third modifier of the standard keymap
constexpr std::uint32_t BTN_LEFT = 0x110;
constexpr std::uint32_t REGISTRY = 2;

void fail(const std::string& what) { throw std::runtime_error("virtual input: " + what); }

// A string argument: its length with the terminating NUL, then the bytes
// padded to whole words.
void putString(std::vector<std::uint32_t>& words, const std::string& text)
{
    // For "wl_seat" the length word is 8, followed by (8 + 3) / 4 = 2 words of text.
    const std::size_t size = text.size() + 1;
    words.push_back(static_cast<std::uint32_t>(size));
    std::vector<std::uint32_t> padded((size + 3) / 4, 0);
    std::memcpy(padded.data(), text.c_str(), size);
    words.insert(words.end(), padded.begin(), padded.end());
}

std::uint32_t now()
{
    // The cast keeps the low 32 bits, so the value wraps after about 49.7 days of steady clock
    // time; only differences between timestamps mean anything.
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void pauseBetweenEvents() { std::this_thread::sleep_for(std::chrono::milliseconds(15)); }

} // namespace

VirtualInput::VirtualInput(const std::string& socketPath, const std::string& keymapText)
{
    socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly shorter than sun_path, because the copy below also takes the terminating NUL.
    if (socketFd < 0 || socketPath.size() >= sizeof(address.sun_path)) {
        fail("no socket for " + socketPath);
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        fail("cannot connect to " + socketPath + ": " + std::strerror(errno));
    }
    send(DISPLAY, DISPLAY_GET_REGISTRY, {REGISTRY});
    // New ids must follow on from one another. Here the first callback gets 3, the bound globals 4
    // to 6, the keyboard 7 and the pointer 8.
    nextId = REGISTRY + 1;
    // The registry request precedes the sync, so the globals are all in by the time its callback
    // is done; the lookups below depend on that.
    roundTrip();

    const auto bind = [this](const std::string& interface, std::uint32_t version) {
        for (const Global& global : globals) {
            if (global.interface == interface) {
                std::vector<std::uint32_t> words{global.name};
                putString(words, interface);
                const std::uint32_t id = nextId++;
                // Binding a version above the announced one is a protocol error, hence the smaller
                // of the two.
                words.push_back(std::min(version, global.version));
                words.push_back(id);
                send(REGISTRY, REGISTRY_BIND, words);
                return id;
            }
        }
        fail("the compositor offers no " + interface);
        return 0u;
    };
    const std::uint32_t seat = bind("wl_seat", 1);
    const std::uint32_t keyboardManager = bind("zwp_virtual_keyboard_manager_v1", 1);
    const std::uint32_t pointerManager = bind("zwlr_virtual_pointer_manager_v1", 1);

    keyboard = nextId++;
    send(keyboardManager, KEYBOARD_MANAGER_CREATE, {seat, keyboard});
    // The compositor reads the keymap as a string, so it ends in a NUL.
    const int keymap = memfd_create("keymap", MFD_CLOEXEC);
    const std::size_t size = keymapText.size() + 1;
    if (keymap < 0 || write(keymap, keymapText.c_str(), size) != static_cast<ssize_t>(size)) {
        fail("cannot write the keymap");
    }
    send(keyboard, KEYBOARD_KEYMAP, {KEYMAP_FORMAT_XKB_V1, static_cast<std::uint32_t>(size)}, keymap);
    // Passing a descriptor over the socket gives the receiver its own duplicate, so this one can
    // be closed at once.
    close(keymap);

    pointer = nextId++;
    send(pointerManager, POINTER_MANAGER_CREATE, {seat, pointer});
    // Brings any protocol error from the binds, the keymap or the device creation out of the
    // constructor instead of the first key press.
    roundTrip();
}

VirtualInput::~VirtualInput()
{
    if (socketFd >= 0) {
        close(socketFd);
    }
}

void VirtualInput::tapKey(std::uint32_t code, bool control)
{
    // Control encloses the key: it goes down first and comes up last, so the key's press and
    // release both happen with the modifier set.
    if (control) {
        key(EV_KEY_LEFTCTRL, true);
    }
    key(code, true);
    key(code, false);
    if (control) {
        key(EV_KEY_LEFTCTRL, false);
    }
}

void VirtualInput::key(std::uint32_t code, bool pressed)
{
    send(keyboard, KEYBOARD_KEY, {now(), code, pressed ? 1u : 0u});
    // A virtual keyboard's keys leave the modifier state alone: it is the
    // client's to send.
    if (code == EV_KEY_LEFTCTRL) {
        modifiers = pressed ? CONTROL_MASK : 0;
        // Depressed, latched and locked modifiers, then the layout group; only the depressed mask
        // ever changes here.
        send(keyboard, KEYBOARD_MODIFIERS, {modifiers, 0, 0, 0});
    }
    roundTrip();
    pauseBetweenEvents();
}

void VirtualInput::movePointer(int x, int y, int layoutWidth, int layoutHeight)
{
    // The position is a fraction of the given extent: x 640 of width 1280 is the middle. The
    // protocol's fields are unsigned, so coordinates must not be negative.
    send(pointer, POINTER_MOTION_ABSOLUTE,
         {now(), static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(layoutWidth),
          static_cast<std::uint32_t>(layoutHeight)});
    send(pointer, POINTER_FRAME, {});
    roundTrip();
    pauseBetweenEvents();
}

void VirtualInput::click()
{
    // Press, then release, at wherever the pointer was last moved. Each has its own frame, which
    // closes a group of pointer events.
    for (const std::uint32_t state : {1u, 0u}) {
        send(pointer, POINTER_BUTTON, {now(), BTN_LEFT, state});
        send(pointer, POINTER_FRAME, {});
        roundTrip();
        pauseBetweenEvents();
    }
}

void VirtualInput::send(std::uint32_t object, std::uint16_t opcode, const std::vector<std::uint32_t>& words, int fd)
{
    // The second header word holds the byte count, header included, in its upper half and the
    // opcode in its lower. A key request has three arguments: 8 + 12 = 20 bytes, opcode 1, so
    // 0x00140001.
    std::vector<std::uint32_t> message{object, static_cast<std::uint32_t>((8 + 4 * words.size()) << 16 | opcode)};
    message.insert(message.end(), words.begin(), words.end());
    iovec data{message.data(), message.size() * 4};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
        cmsghdr* passed = CMSG_FIRSTHDR(&header);
        passed->cmsg_level = SOL_SOCKET;
        passed->cmsg_type = SCM_RIGHTS;
        passed->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(passed), &fd, sizeof(int));
    }
    // MSG_NOSIGNAL turns a vanished compositor into an error return rather than a SIGPIPE that
    // would end the test process. A partial send counts as failure too, since the stream would be
    // left mid-message.
    if (sendmsg(socketFd, &header, MSG_NOSIGNAL) != static_cast<ssize_t>(data.iov_len)) {
        fail(std::string("the compositor is gone: ") + std::strerror(errno));
    }
}

void VirtualInput::roundTrip()
{
    const std::uint32_t callback = nextId++;
    // Requests are handled in order, so the callback's done event means everything sent before it
    // was processed.
    send(DISPLAY, DISPLAY_SYNC, {callback});
    readEvents(callback);
}

// Reads until the callback is done, keeping the globals the registry
// announces; an error the compositor reports ends the test.
void VirtualInput::readEvents(std::uint32_t untilDone)
{
    // One deadline covers the whole wait; a steady flow of other events doesn't extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        while (pending.size() >= 8) {
            std::uint32_t head[2];
            std::memcpy(head, pending.data(), 8);
            const std::size_t size = head[1] >> 16;
            const std::uint16_t opcode = head[1] & 0xffff;
            // Also keeps size - 8 below from wrapping around.
            if (size < 8) {
                fail("a malformed event");
            }
            if (pending.size() < size) {
                // Only part of the message has arrived: leave it in pending and read more.
                break;
            }
            std::vector<std::uint32_t> args((size - 8) / 4);
            std::memcpy(args.data(), pending.data() + 8, size - 8);
            pending.erase(0, size);
            if (head[0] == DISPLAY && opcode == DISPLAY_ERROR && args.size() >= 3) {
                fail("protocol error " + std::to_string(args[1]) + " on object " + std::to_string(args[0]) + ": " +
                     std::string(reinterpret_cast<const char*>(&args[3])));
            }
            if (head[0] == REGISTRY && opcode == REGISTRY_GLOBAL && args.size() >= 3) {
                const std::string interface(reinterpret_cast<const char*>(&args[2]));
                // Arguments are name, string length, string words, version. With length 8 the
                // string fills words 2 and 3, putting the version at 2 + 2 = 4.
                const std::size_t versionAt = 2 + (args[1] + 3) / 4;
                if (versionAt < args.size()) {
                    globals.push_back({args[0], interface, args[versionAt]});
                }
            }
            if (head[0] == untilDone && opcode == CALLBACK_DONE) {
                // Bytes after this event stay in pending for the next call.
                return;
            }
        }
        pollfd waiting{socketFd, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            fail("no answer from the compositor");
        }
        char buffer[4096];
        const ssize_t got = recv(socketFd, buffer, sizeof(buffer), 0);
        if (got <= 0) {
            fail("the compositor closed the connection");
        }
        pending.append(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace e2e
