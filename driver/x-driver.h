#pragma once

// Drives a real X server for the window tests: starts Xvfb and the program,
// finds the window, reads its pixels, and sends input through XTEST. X11's
// headers stay inside x-driver.cpp (their macros clash with ordinary names).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels; // row by row from the top-left corner

    // Pixels outside the image read as magenta, which no test expects.
    Rgb at(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            return {255, 0, 255};
        }
        return pixels[static_cast<std::size_t>(y) * width + x];
    }
};

// Writes the image as a binary PPM, for looking at a failing frame.
void savePpm(const Image& image, const std::string& path);

// A private Xvfb on a free display; stopped when this goes away.
class VirtualDisplay {
public:
    // screen as Xvfb takes it: WIDTHxHEIGHTxDEPTH.
    explicit VirtualDisplay(const std::string& screen = "1280x1024x24");
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return displayName; }
    // Kills the server at once (SIGKILL), as a crash of the X server would
    // end it: every client's connection breaks.
    void killServer();

private:
    pid_t server = -1;
    std::string displayName;
};

// A started process whose standard error goes to a file.
struct Process {
    pid_t pid = -1;
    std::string stderrPath;
};

// A resource limit (RLIMIT_FSIZE and the like), soft and hard alike.
struct ResourceLimit {
    int resource = 0;
    std::uint64_t value = 0;
};

// What a program inherits besides its environment, as a shell's ulimit and
// trap would set it up: resource limits and signals it starts out ignoring.
struct ProcessSetup {
    std::vector<ResourceLimit> limits;
    std::vector<int> ignoredSignals;
    bool stderrReaderGone = false;      // stderr is a pipe whose reader has closed
    bool standardStreamsClosed = false; // stdin, stdout and stderr all closed
    // Not empty: in a mount namespace of its own, this file is bind-mounted
    // over /dev/null (root only; launch fails with status 124 otherwise).
    std::string devNullStandIn{};
    // Not negative: the program runs as this user and group, with no
    // supplementary groups (root only; status 123 otherwise).
    int user = -1;
};

// Starts program in workingDirectory with the given display (empty: none),
// with this process's environment plus the NAME=value entries given.
// LP_NUM_THREADS is 1 unless an entry sets it ("LP_NUM_THREADS=" keeps the
// GL driver's own default).
Process launch(const std::string& program, const std::string& workingDirectory, const std::string& display,
               const std::vector<std::string>& extraEnvironment = {}, const ProcessSetup& setup = {});

// Waits for the process to end; its exit status, or nothing on timeout
// (after which it is killed). A signal death gives 128 + the signal.
std::optional<int> waitForExit(const Process& process, std::chrono::milliseconds timeout);

bool isRunning(const Process& process);

// Resident memory of a running process, from /proc/PID/status.
struct MemoryUse {
    long residentKb = 0;     // VmRSS
    long peakResidentKb = 0; // VmHWM
    long heapKb = 0;         // the resident part of the [heap] mapping (smaps)
};

// Nothing once the process has gone or the fields cannot be read.
std::optional<MemoryUse> memoryUse(const Process& process);

// User and system time the process has used so far, from /proc/PID/stat;
// nothing once it has gone.
std::optional<double> cpuSeconds(const Process& process);

std::string readFile(const std::string& path);

// The strings as the null-ended array of pointers that exec takes; valid
// while the strings are.
std::vector<char*> pointersTo(std::vector<std::string>& strings);

// Replaces the file's content with text, creating it if need be.
void writeText(const std::string& path, const std::string& text);

// The file's inode, 0 if there is none: a replace by rename changes it, so a
// save shows even when it writes what the file already held.
ino_t inodeOf(const std::string& path);

// One connection to the X server, talking to one top-level window.
class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // Waits for a top-level window with this title; false on timeout.
    bool findWindow(const std::string& title, std::chrono::milliseconds timeout);

    std::string title();
    int width();
    int height();
    int x();
    int y();
    // Whether the window asks the window manager for no decorations.
    bool undecorated();

    Image capture();
    // The part of the window at (left, top), which must lie inside it.
    Image captureArea(int left, int top, int width, int height);

    // Keys by X keysym name ("Right", "Return", "space", "z", ...), with
    // Control and Shift held as asked.
    void tapKey(const std::string& keysym, bool control = false, bool shift = false);
    void pressKey(const std::string& keysym);
    void releaseKey(const std::string& keysym);

    // Pointer position in window pixels.
    void movePointer(int windowX, int windowY);
    void click(int button = 1);
    void pressButton(int button);
    void releaseButton(int button);

    void resize(int width, int height);
    // Sends the window a configure event of this size from this client, as
    // any client can, the window's size left as it is.
    void sendConfigure(int width, int height);
    // The wait after each key, button and pointer event (15 ms unless set).
    // Each event is also synced, so the server has handled it before the wait.
    void setInputPause(std::chrono::microseconds wait);
    // The server's key auto-repeat, for every client of the display.
    void setAutoRepeat(bool on);
    // Asks the window to close, as a window manager's close button would.
    void requestClose();
    void focus();
    // Has the server close the connection of the window's client, as xkill does.
    void killWindowClient();
    // Destroys the window from this connection, as xdotool windowclose does.
    void destroyWindow();
    // The window's id, and an id of the same client's share that no
    // resource has (the last of that share), for forged messages.
    unsigned long windowId();
    unsigned long unusedIdOfTheWindowsClient();
    // An id this connection made a window with and destroyed again.
    unsigned long goneWindowOfThisClient();
    // Sends the window a whole drag-and-drop (XdndEnter with a type list to
    // fetch, XdndPosition over (20, 20), XdndDrop, XdndLeave) that names
    // source as the drag's source window, as any client can.
    void sendDragFrom(unsigned long source);
    // Sends an XdndEnter (with a type list to fetch) and an XdndPosition
    // from each source, all in one go, synced only at the end.
    void sendDragsInOneBurst(const std::vector<unsigned long>& sources);
    // Sends an XdndEnter from a window of this connection whose type list
    // is of that many bytes (format 8), not of atoms.
    void sendDragWithTypeListOfBytes(std::size_t bytes);
    // Asks the window, as the owner of the clipboard, to convert it to target
    // (an atom's name) into property (an atom's number) of the root window.
    void sendSelectionRequest(const std::string& target, unsigned long property);
    // Tells the window that a drop's data is ready in its XdndSelection
    // property, as the converted target (an atom's number).
    void sendDroppedData(unsigned long target);
    void sync();
    // Lays a window of one colour over the whole window for a while, then
    // takes it away: the window system then asks for the contents again.
    void cover(Rgb colour, std::chrono::milliseconds shown);

    // From here on the server reports each time the window's pixels are
    // drawn (the Damage extension), even with what they already showed, so
    // a frame is seen whatever it holds.
    void watchFrames();
    // How many such reports have arrived since the last call; never waits.
    int takeFrameReports();

private:
    void settle();

    struct Connection;
    Connection* connection;
};

// Polls until the predicate holds; false on timeout.
bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);

// Lets input events reach the program one by one (GLFW drops a repeated key
// press that carries the same server time).
void pause(int milliseconds = 15);

} // namespace e2e
