/*
 * Starts X servers and programs for tests, and plays the user, the window manager and other X
 * clients towards one window. VirtualDisplay runs Xvfb and learns its number; launch starts a
 * program on a display and returns the pid that the wait functions and the /proc readers work on.
 * XClient holds one connection, and findWindow must store a window in it before the methods that
 * act on that window are used. Input goes through XTest and then settles, other events are forged
 * with XSendEvent, and results come back as captured pixels or damage reports.
 */
#include "x-driver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
// For the display's resource_mask; it defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace e2e {

namespace {

void fatal(const std::string& what) { throw std::runtime_error(what); }

bool namedIn(const std::vector<std::string>& entries, const char* entry)
{
    for (const std::string& e : entries) {
        const std::size_t name = e.find('=');
        // The comparison takes in the '=', so an entry for LP does not match LP_NUM_THREADS. An
        // entry without '=' names nothing.
        if (name != std::string::npos && std::strncmp(entry, e.c_str(), name + 1) == 0) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> environmentWith(const std::string& display, const std::vector<std::string>& extra)
{
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // Names that are set again below are left out here, so the inherited value does not stand
        // beside the new one. With an empty display the program inherits no DISPLAY at all.
        if (std::strncmp(*entry, "DISPLAY=", 8) != 0 && std::strncmp(*entry, "LP_NUM_THREADS=", 15) != 0 &&
            !namedIn(extra, *entry)) {
            variables.emplace_back(*entry);
        }
    }
    variables.insert(variables.end(), extra.begin(), extra.end());
    if (!display.empty()) {
        variables.push_back("DISPLAY=" + display);
    }
    // Keep software rendering light: the tests run beside each other on
    // machines with few cores.
    if (!namedIn(extra, "LP_NUM_THREADS=")) {
        variables.emplace_back("LP_NUM_THREADS=1");
    }
    return variables;
}

} // namespace

// The pointers lead into the strings' own buffers, so the vector passed in must stay alive and
// unchanged while they are used. The closing null marks the end of the list for execve.
std::vector<char*> pointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

VirtualDisplay::VirtualDisplay(const std::string& screen)
{
    int ready[2];
    if (pipe(ready) != 0) {
        fatal("pipe failed");
    }
    server = fork();
    if (server < 0) {
        fatal("fork failed");
    }
    if (server == 0) {
        close(ready[0]);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        // The server is not ours to check: keep the sanitizer preloads of the
        // window tests away from it.
        unsetenv("LD_PRELOAD");
        // The write end stays open across exec, and Xvfb is told its number as text.
        const std::string fd = std::to_string(ready[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        // _exit skips the exit handlers and stdio buffers the child copied from the test process,
        // which belong to the parent.
        _exit(127);
    }
    // The parent must let go of its copy of the write end; otherwise the read below would never
    // meet the end of the pipe when Xvfb fails to start.
    close(ready[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    char c = 0;
    // Reads up to the newline: "99" followed by a newline makes the display name ":99". If the
    // server ends first, read returns 0 and the number stays empty.
    while (read(ready[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(ready[0]);
    if (number.empty()) {
        fatal("Xvfb did not start (is it installed?)");
    }
    displayName = ":" + number;
}

VirtualDisplay::~VirtualDisplay()
{
    // A server already ended by killServer has pid -1 here, and kill(-1) would signal every
    // process the user may signal.
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
}

void VirtualDisplay::killServer()
{
    if (server > 0) {
        kill(server, SIGKILL);
        // SIGKILL cannot be caught, so this wait is short; it also leaves no zombie behind.
        waitpid(server, nullptr, 0);
        server = -1;
    }
}

Process launch(const std::string& program, const std::string& workingDirectory, const std::string& display,
               const std::vector<std::string>& extraEnvironment, const ProcessSetup& setup)
{
    Process process;
    process.stderrPath = workingDirectory + "/stderr.txt";
    // Made before the fork, so the child only has to pass finished arrays to execve. The strings
    // must outlive the pointers into them.
    std::vector<std::string> variables = environmentWith(display, extraEnvironment);
    std::vector<char*> environment = pointersTo(variables);
    process.pid = fork();
    if (process.pid < 0) {
        fatal("fork failed");
    }
    // The child cannot throw to the test, so its exit status names the step that failed: 126 the
    // folder, 124 the mounts, 125 a limit, 123 the user and 127 the exec itself.
    if (process.pid == 0) {
        if (chdir(workingDirectory.c_str()) != 0) {
            _exit(126);
        }
        const int errors = open(process.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(errors, STDERR_FILENO);
        int gone[2];
        // With the read end closed, writing to stderr raises SIGPIPE, or fails with EPIPE if that
        // signal is ignored. This replaces the stderr file opened above.
        if (setup.stderrReaderGone && pipe(gone) == 0) {
            close(gone[0]);
            dup2(gone[1], STDERR_FILENO);
        }
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        if (!setup.devNullStandIn.empty() &&
            (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount(setup.devNullStandIn.c_str(), "/dev/null", nullptr, MS_BIND, nullptr) != 0)) {
            _exit(124);
        }
        if (setup.standardStreamsClosed) {
            // The first descriptors that dup2 copied from are closed too. The program's next open
            // then gets number 0, the lowest free one.
            for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, errors, devNull}) {
                close(stream);
            }
        }
        // Ignored signals stay ignored across execve.
        for (int signal : setup.ignoredSignals) {
            std::signal(signal, SIG_IGN);
        }
        for (const ResourceLimit& limit : setup.limits) {
            // Soft and hard limit are set together, so an unprivileged program cannot raise the
            // soft one again.
            const rlimit value{static_cast<rlim_t>(limit.value), static_cast<rlim_t>(limit.value)};
            if (setrlimit(limit.resource, &value) != 0) {
                _exit(125);
            }
        }
        // Comes after the mounts and limits, which may need the privileges given up here. A
        // negative user leaves the identity as it is.
        if (setup.user >= 0) {
            const auto id = static_cast<uid_t>(setup.user);
            // The order matters: once setuid has dropped root, the process may no longer change
            // its groups.
            if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) {
                _exit(123);
            }
        }
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        execve(program.c_str(), argv, environment.data());
        _exit(127);
    }
    return process;
}

std::optional<int> waitForExit(const Process& process, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        // WNOHANG returns 0 at once while the program runs. A match reaps it, so its status can be
        // fetched only this one time.
        const pid_t done = waitpid(process.pid, &status, WNOHANG);
        if (done == process.pid) {
            if (WIFEXITED(status)) {
                return WEXITSTATUS(status);
            }
            // A signal is reported as a shell does it: SIGKILL, number 9, gives 137.
            return 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // The process is killed and reaped before nothing is returned, so a timeout leaves no
            // program behind. Even with a timeout of 0 its state was looked at once.
            kill(process.pid, SIGKILL);
            waitpid(process.pid, nullptr, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool isRunning(const Process& process)
{
    int status = 0;
    // 0 means the child exists and has not ended. Finding it ended reaps it, so its exit status is
    // gone afterwards.
    return waitpid(process.pid, &status, WNOHANG) == 0;
}

ino_t inodeOf(const std::string& path)
{
    struct stat status {};
    // 0 stands for a path that stat cannot look up.
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// A file that cannot be opened gives an empty string; cpuSeconds relies on this for a process that
// is gone.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The predicate runs at least once, and the deadline is looked at only after it failed. A slow
    // predicate can overrun the timeout, but its success still counts.
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void savePpm(const Image& image, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    // Binary PPM: a text header with the size and the largest channel value, then three bytes per
    // pixel, row by row without padding.
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    for (const Rgb& p : image.pixels) {
        out.put(static_cast<char>(p.r)).put(static_cast<char>(p.g)).put(static_cast<char>(p.b));
    }
}

void pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

std::optional<double> cpuSeconds(const Process& process)
{
    const std::string stat = readFile("/proc/" + std::to_string(process.pid) + "/stat");
    // The command name may hold spaces; the fields after it are plain.
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(nameEnd + 1));
    // The loop takes fields 3 to 13 out of the way, eleven reads, so that the next two land on
    // utime and stime.
    std::string field;
    // utime and stime are the 14th and 15th fields; the name is the 2nd.
    for (int i = 3; i < 14 && fields >> field; ++i) {
    }
    long long user = 0;
    long long system = 0;
    if (!(fields >> user >> system)) {
        return std::nullopt;
    }
    // Clock ticks become seconds: at 100 ticks per second, 250 ticks are 2.5. Work shorter than a
    // tick may not show between two calls.
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::optional<MemoryUse> memoryUse(const Process& process)
{
    std::ifstream in("/proc/" + std::to_string(process.pid) + "/status");
    MemoryUse use;
    bool resident = false;
    bool peak = false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        long kb = 0;
        // Lines whose second word is no number, such as the one with the program's name, are
        // skipped.
        if (!(fields >> name >> kb)) {
            continue;
        }
        if (name == "VmRSS:") {
            use.residentKb = kb;
            resident = true;
        } else if (name == "VmHWM:") {
            use.peakResidentKb = kb;
            peak = true;
        }
    }
    // A process that is gone, or has ended but is not yet reaped, has no such lines, so nothing is
    // returned rather than zeros.
    if (!resident || !peak) {
        return std::nullopt;
    }
    // The mapping's header line names it; its Rss line follows a few lines on.
    std::ifstream maps("/proc/" + std::to_string(process.pid) + "/smaps");
    // heapKb keeps its initial value if there is no heap mapping or the file cannot be read.
    bool inHeap = false;
    while (std::getline(maps, line)) {
        if (line.ends_with(" [heap]")) {
            inHeap = true;
        } else if (inHeap && line.starts_with("Rss:")) {
            // Starts after the four characters of "Rss:"; strtol skips the spaces and stops before
            // the unit.
            use.heapKb = std::strtol(line.c_str() + 4, nullptr, 10);
            break;
        }
    }
    return use;
}

// The state the methods of one XClient share. window is 0 until findWindow succeeds, and damage is
// 0 until watchFrames, which also fills damageEventBase. inputPause starts at 15 ms.
struct XClient::Connection {
    Display* display = nullptr;
    Window window = 0;
    std::chrono::microseconds inputPause{15000};
    Damage damage = 0;
    int damageEventBase = 0;
};

namespace {

// Other tests' windows on a shared display come and go between a query of
// the window tree and a look at one of them; such a window is skipped (the
// call that met it fails) rather than ending the test as Xlib's default
// handler does. Any other error still ends it, with Xlib's message.
int skipVanishedWindows(Display* display, XErrorEvent* error)
{
    // Xlib ignores the handler's return value; the failed call then reports through its own
    // result, as XGetWindowAttributes does with 0.
    if (error->error_code == BadWindow || error->error_code == BadDrawable) {
        return 0;
    }
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "X Error of failed request: %s (major opcode %d)\n", text, error->request_code);
    std::exit(1);
}

} // namespace

XClient::XClient(const std::string& display) : connection(new Connection)
{
    // The handler belongs to the whole process, not to this connection, so it also covers other
    // Xlib use in the test.
    XSetErrorHandler(skipVanishedWindows);
    connection->display = XOpenDisplay(display.c_str());
    if (connection->display == nullptr) {
        // The destructor does not run when a constructor throws, so the state is freed here.
        delete connection;
        fatal("cannot open display " + display);
    }
}

XClient::~XClient()
{
    // The damage object goes with the window or with the connection; the
    // window may be gone already, so it is not destroyed by name.
    XCloseDisplay(connection->display);
    delete connection;
}

namespace {

std::string windowTitle(Display* display, Window window)
{
    XTextProperty property;
    if (XGetWMName(display, window, &property) == 0 || property.value == nullptr) {
        return {};
    }
    // The length comes from nitems, not from a terminating zero. The text is copied before Xlib's
    // memory is freed.
    std::string title(reinterpret_cast<const char*>(property.value), property.nitems);
    XFree(property.value);
    return title;
}

} // namespace

bool XClient::findWindow(const std::string& title, std::chrono::milliseconds timeout)
{
    Display* display = connection->display;
    return waitUntil(
        [&] {
            Window root = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
                return false;
            }
            bool found = false;
            for (unsigned int i = 0; i < count && !found; ++i) {
                XWindowAttributes attributes;
                // Only direct children of the root are looked at, so a window that a window
                // manager put inside a frame is not found. It must also be viewable, because
                // setting the focus and capturing fail on one that is not.
                if (windowTitle(display, children[i]) == title &&
                    XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                    attributes.map_state == IsViewable) {
                    // Stored for the later methods. A failed search leaves the earlier value
                    // alone.
                    connection->window = children[i];
                    found = true;
                }
            }
            if (children != nullptr) {
                XFree(children);
            }
            return found;
        },
        timeout);
}

std::string XClient::title() { return windowTitle(connection->display, connection->window); }

namespace {

// All zero for a window that is gone.
XWindowAttributes attributesOf(Display* display, Window window)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) {
        return XWindowAttributes{};
    }
    return attributes;
}

} // namespace

// These ask the server anew on each call, so they follow resizes and moves. As the window is a
// child of the root, x and y are root coordinates.
int XClient::width() { return attributesOf(connection->display, connection->window).width; }
int XClient::height() { return attributesOf(connection->display, connection->window).height; }
int XClient::x() { return attributesOf(connection->display, connection->window).x; }
int XClient::y() { return attributesOf(connection->display, connection->window).y; }

bool XClient::undecorated()
{
    Display* display = connection->display;
    // True asks only for an existing atom: if nobody on this display has made it, no window can
    // carry the property.
    const Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", True);
    if (hints == 0) {
        return false;
    }
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // Reads at most five items. Xlib hands out 32-bit items as longs, whatever the size of a long,
    // hence the cast below.
    if (XGetWindowProperty(display, connection->window, hints, 0, 5, False, AnyPropertyType, &type, &format, &items,
                           &remaining, &data) != Success ||
        data == nullptr) {
        return false;
    }
    // Motif hints: flags, functions, decorations, ...; flag 2 says the
    // decorations field is set, and 0 there means none.
    const auto* fields = reinterpret_cast<const unsigned long*>(data);
    // The count is checked first, so a shorter property is not read past its end.
    const bool none = items >= 3 && (fields[0] & 2) != 0 && fields[2] == 0;
    XFree(data);
    return none;
}

Image XClient::capture()
{
    const XWindowAttributes attributes = attributesOf(connection->display, connection->window);
    return captureArea(0, 0, attributes.width, attributes.height);
}

Image XClient::captureArea(int left, int top, int width, int height)
{
    Display* display = connection->display;
    // The area is in window coordinates and must lie inside the window and on the screen.
    // Otherwise the server answers BadMatch, and the error handler ends the process.
    XImage* image = XGetImage(display, connection->window, left, top, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        fatal("XGetImage failed");
    }
    Image result;
    result.width = width;
    result.height = height;
    result.pixels.reserve(static_cast<std::size_t>(result.width) * result.height);
    for (int y = 0; y < result.height; ++y) {
        for (int x = 0; x < result.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // The shifts expect red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7:
            // 0x12ab34 becomes 0x12, 0xab, 0x34.
            result.pixels.push_back({static_cast<std::uint8_t>((pixel & image->red_mask) >> 16),
                                     static_cast<std::uint8_t>((pixel & image->green_mask) >> 8),
                                     static_cast<std::uint8_t>(pixel & image->blue_mask)});
        }
    }
    XDestroyImage(image);
    return result;
}

namespace {

KeyCode keyCodeOf(Display* display, const std::string& keysym)
{
    const KeySym symbol = XStringToKeysym(keysym.c_str());
    if (symbol == NoSymbol) {
        fatal("unknown keysym " + keysym);
    }
    // A keycode names a key, not a character: "a" and "A" give the same one, so Shift has to be
    // pressed separately.
    return XKeysymToKeycode(display, symbol);
}

} // namespace

void XClient::pressKey(const std::string& keysym)
{
    // The server treats this like a real key and delivers it to the window with the focus, not to
    // the stored one; focus() must come first.
    XTestFakeKeyEvent(connection->display, keyCodeOf(connection->display, keysym), True, CurrentTime);
    settle();
}

void XClient::releaseKey(const std::string& keysym)
{
    XTestFakeKeyEvent(connection->display, keyCodeOf(connection->display, keysym), False, CurrentTime);
    settle();
}

void XClient::settle()
{
    // XSync returns once the server has handled the input, and the pause then gives the program
    // time to act on it. False keeps queued events, so damage reports are still there to be
    // counted.
    XSync(connection->display, False);
    std::this_thread::sleep_for(connection->inputPause);
}

// Modifiers go down before the key and come up after it, in reverse order. With both set that
// makes six settled events, 90 ms at the default pause.
void XClient::tapKey(const std::string& keysym, bool control, bool shift)
{
    if (control) {
        pressKey("Control_L");
    }
    if (shift) {
        pressKey("Shift_L");
    }
    pressKey(keysym);
    releaseKey(keysym);
    if (shift) {
        releaseKey("Shift_L");
    }
    if (control) {
        releaseKey("Control_L");
    }
}

void XClient::movePointer(int windowX, int windowY)
{
    const XWindowAttributes attributes = attributesOf(connection->display, connection->window);
    // XTest wants root coordinates, so the window's position is added: (20, 30) in a window at
    // (100, 50) becomes (120, 80).
    XTestFakeMotionEvent(connection->display, DefaultScreen(connection->display), attributes.x + windowX,
                         attributes.y + windowY, CurrentTime);
    settle();
}

void XClient::pressButton(int button)
{
    // X numbers the buttons: 1 is left, 2 middle and 3 right.
    XTestFakeButtonEvent(connection->display, static_cast<unsigned>(button), True, CurrentTime);
    settle();
}

void XClient::releaseButton(int button)
{
    XTestFakeButtonEvent(connection->display, static_cast<unsigned>(button), False, CurrentTime);
    settle();
}

void XClient::click(int button)
{
    pressButton(button);
    releaseButton(button);
}

void XClient::resize(int width, int height)
{
    // On return the server has taken the request, but the program may not have drawn at the new
    // size yet; wait for a frame before checking pixels.
    XResizeWindow(connection->display, connection->window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(connection->display, False);
}

void XClient::sendConfigure(int width, int height)
{
    Display* display = connection->display;
    // Only tells the program of a size; the window itself keeps its own, so the two can be made to
    // differ. Fields not set below are zero, the position included.
    XEvent event{};
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.event = connection->window;
    event.xconfigure.window = connection->window;
    event.xconfigure.width = width;
    event.xconfigure.height = height;
    XSendEvent(display, connection->window, False, StructureNotifyMask, &event);
    XSync(display, False);
}

void XClient::requestClose()
{
    Display* display = connection->display;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = connection->window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // Asks the program to close its window, as a window manager does. The program decides when to
    // end, unlike with killWindowClient.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window,
    // whatever events that client selected. The other forged messages below rely on this too.
    XSendEvent(display, connection->window, False, NoEventMask, &event);
    XFlush(display);
}

unsigned long XClient::windowId() { return connection->window; }

unsigned long XClient::unusedIdOfTheWindowsClient()
{
    // Every client's share is the same size; its ids count up from its base.
    const XID mask = connection->display->resource_mask;
    // Gives the last id of the share: with mask 0x1fffff, window 0x400003 becomes 0x5fffff. It
    // stays unused until that client has nearly run out of ids.
    return (connection->window & ~mask) | mask;
}

unsigned long XClient::goneWindowOfThisClient()
{
    Display* display = connection->display;
    const Window made = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // The id is a real one from this client's share, but after the sync it no longer names a
    // window.
    XDestroyWindow(display, made);
    XSync(display, False);
    return made;
}

namespace {

void sendClientMessage(Display* display, Window window, const char* type, const std::array<long, 5>& data)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, type, False);
    // Format 32 fills the five long fields. Nothing is flushed here; the callers sync once their
    // messages are queued.
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) {
        event.xclient.data.l[i] = data[i];
    }
    XSendEvent(display, window, False, NoEventMask, &event);
}

// Version 5, and more types than the message holds: the list is fetched from the source.
std::array<long, 5> dragEnterFrom(Display* display, unsigned long source)
{
    return {static_cast<long>(source), (5L << 24) | 1, static_cast<long>(XInternAtom(display, "text/uri-list", False)),
            0, 0};
}

} // namespace

void XClient::sendDragFrom(unsigned long source)
{
    Display* display = connection->display;
    // Each message is synced and followed by a pause, so the program can handle one step of the
    // drag before the next arrives.
    const auto send = [&](const char* type, const std::array<long, 5>& data) {
        sendClientMessage(display, connection->window, type, data);
        XSync(display, False);
        std::this_thread::sleep_for(connection->inputPause);
    };
    const auto from = static_cast<long>(source);
    send("XdndEnter", dragEnterFrom(display, source));
    // The point lies 20 pixels inside the window, in root coordinates with x in the upper half:
    // (120, 70) is packed as 0x780046.
    const long rootX = x() + 20;
    const long rootY = y() + 20;
    send("XdndPosition", {from, 0, (rootX << 16) | rootY, CurrentTime,
                          static_cast<long>(XInternAtom(display, "XdndActionCopy", False))});
    send("XdndDrop", {from, 0, CurrentTime, 0, 0});
    send("XdndLeave", {from, 0, 0, 0, 0});
}

void XClient::sendDragsInOneBurst(const std::vector<unsigned long>& sources)
{
    Display* display = connection->display;
    // There is no pause between the messages, so the program can find many drags waiting at once.
    // The single sync comes after the last one.
    for (const unsigned long source : sources) {
        sendClientMessage(display, connection->window, "XdndEnter", dragEnterFrom(display, source));
        sendClientMessage(display, connection->window, "XdndPosition",
                          {static_cast<long>(source), 0, (20L << 16) | 20, CurrentTime, 0});
    }
    XSync(display, False);
}

void XClient::sendDragWithTypeListOfBytes(std::size_t bytes)
{
    Display* display = connection->display;
    // The source window is left in place, because the program reads the type list from it after
    // the message. It goes when this connection closes.
    const Window source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom typeList = XInternAtom(display, "XdndTypeList", False);
    const std::vector<unsigned char> chunk(1 << 20, 0);
    for (std::size_t done = 0; done < bytes; done += chunk.size()) {
        // The last piece may be shorter: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
        const int length = static_cast<int>(std::min(chunk.size(), bytes - done));
        // Format 8 makes the length count bytes, although the type says atoms. The first piece
        // replaces any old value, the later ones extend it. With 0 bytes the property is never
        // set.
        XChangeProperty(display, source, typeList, XA_ATOM, 8, done == 0 ? PropModeReplace : PropModeAppend,
                        chunk.data(), length);
    }
    sendClientMessage(display, connection->window, "XdndEnter", dragEnterFrom(display, source));
    XSync(display, False);
}

void XClient::sendSelectionRequest(const std::string& target, unsigned long property)
{
    Display* display = connection->display;
    XEvent event{};
    event.xselectionrequest.type = SelectionRequest;
    event.xselectionrequest.owner = connection->window;
    // The answer would go to the root window, which stands in for another client asking for the
    // clipboard.
    event.xselectionrequest.requestor = DefaultRootWindow(display);
    event.xselectionrequest.selection = XInternAtom(display, "CLIPBOARD", False);
    event.xselectionrequest.target = XInternAtom(display, target.c_str(), False);
    // Passed on as given, not interned from a name, so a test can send a number that is no atom.
    // The target in sendDroppedData is treated alike.
    event.xselectionrequest.property = property;
    event.xselectionrequest.time = CurrentTime;
    XSendEvent(display, connection->window, False, NoEventMask, &event);
    XSync(display, False);
}

void XClient::sendDroppedData(unsigned long target)
{
    Display* display = connection->display;
    XEvent event{};
    event.xselection.type = SelectionNotify;
    // Here the window is the requestor, as if it had asked for the drop's data and the source had
    // now answered.
    event.xselection.requestor = connection->window;
    event.xselection.selection = XInternAtom(display, "XdndSelection", False);
    event.xselection.target = target;
    event.xselection.property = XInternAtom(display, "XdndSelection", False);
    event.xselection.time = CurrentTime;
    XSendEvent(display, connection->window, False, NoEventMask, &event);
    XSync(display, False);
}

void XClient::focus()
{
    // The window must be viewable, which findWindow made sure of; otherwise the server answers
    // BadMatch and the error handler ends the test.
    XSetInputFocus(connection->display, connection->window, RevertToParent, CurrentTime);
    XSync(connection->display, False);
}

void XClient::killWindowClient()
{
    // The server cuts the connection of the client that made the window, so the program loses its
    // display without being asked.
    XKillClient(connection->display, connection->window);
    XSync(connection->display, False);
}

void XClient::destroyWindow()
{
    // Only the window goes; the program keeps its connection and can go on making requests about
    // the id.
    XDestroyWindow(connection->display, connection->window);
    XSync(connection->display, False);
}

void XClient::sync() { XSync(connection->display, False); }

void XClient::cover(Rgb colour, std::chrono::milliseconds shown)
{
    Display* display = connection->display;
    const XWindowAttributes attributes = attributesOf(display, connection->window);
    XSetWindowAttributes settings{};
    // Keeps a window manager from framing or moving the lid, so it lies exactly over the window.
    settings.override_redirect = True;
    // Packs the colour the way captureArea unpacks it: (255, 0, 0) becomes 0xff0000.
    settings.background_pixel =
        (static_cast<unsigned long>(colour.r) << 16) | (static_cast<unsigned long>(colour.g) << 8) | colour.b;
    const auto width = static_cast<unsigned>(attributes.width);
    const auto height = static_cast<unsigned>(attributes.height);
    const Window lid =
        XCreateWindow(display, DefaultRootWindow(display), attributes.x, attributes.y, width, height, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &settings);
    XMapRaised(display, lid);
    XSync(display, False);
    std::this_thread::sleep_for(shown);
    // Removing the lid uncovers the window, which makes the server send it an Expose unless it
    // kept the contents.
    XDestroyWindow(display, lid);
    XSync(display, False);
}

// Takes effect from the next settled input. A longer pause suits a slow program, a shorter one
// sends input faster.
void XClient::setInputPause(std::chrono::microseconds wait) { connection->inputPause = wait; }

void XClient::setAutoRepeat(bool on)
{
    XKeyboardControl control{};
    // The setting belongs to the server's keyboard, so it affects all programs on this display,
    // not just the stored window.
    control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
    XChangeKeyboardControl(connection->display, KBAutoRepeatMode, &control);
    XSync(connection->display, False);
}

void XClient::watchFrames()
{
    // A second call keeps the first damage object; two of them would report the same drawing
    // twice.
    if (connection->damage != 0) {
        return;
    }
    Display* display = connection->display;
    int errorBase = 0;
    if (XDamageQueryExtension(display, &connection->damageEventBase, &errorBase) == 0) {
        fatal("the X server has no Damage extension");
    }
    // Raw rectangles: one report per drawing, none merged into an earlier
    // one that was not read yet.
    connection->damage = XDamageCreate(display, connection->window, XDamageReportRawRectangles);
    // After this the server has the damage object, so drawing that the caller causes next is
    // reported.
    XSync(display, False);
}

int XClient::takeFrameReports()
{
    Display* display = connection->display;
    // Counts what arrived since the last call. Reading empties the queue, so a call before an
    // action sets the count back to zero.
    int reports = 0;
    XEvent event;
    // XPending reads what the server has sent without blocking.
    while (XPending(display) > 0) {
        XNextEvent(display, &event);
        // The server assigns extension event numbers, so the type is known only relative to the
        // base from watchFrames. Other events are read and dropped.
        if (event.type == connection->damageEventBase + XDamageNotify) {
            ++reports;
        }
    }
    return reports;
}

} // namespace e2e
