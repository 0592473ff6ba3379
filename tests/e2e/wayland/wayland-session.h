#pragma once

// The real program on a headless sway, as an ordinary user would run it on
// Wayland: Debian's Wayland build of GLFW first on the library path, input
// through the compositor's virtual keyboard and pointer, pixels through grim.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "virtual-input.h"
#include "x-driver.h"

namespace e2e {

// A window's place on the output, in logical pixels.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class WaylandSession {
public:
    // A headless sway with one output of 1280 x 1024 logical pixels at the
    // given scale, with the virtual pointer already on its seat (GLFW crashes
    // on a pointer that appears after it started) and parked outside where
    // the window will be. If any of it cannot be had, started() is false and
    // whyNot() says why.
    explicit WaylandSession(int scale);
    ~WaylandSession();
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    bool started() const { return input != nullptr; }
    const std::string& whyNot() const { return why; }
    int scale() const { return outputScale; }

    // Starts the program in a working folder of its own holding fonts/ and
    // waits for its window and first frame; false if they do not come.
    bool startTessella();
    std::string fontsFolder() const { return folder + "/work/fonts"; }
    pid_t tessellaPid() const { return tessella; }
    std::string tessellaErrors() const;
    // The program's exit status, or nothing if it has not ended in time.
    std::optional<int> waitForTessella(std::chrono::milliseconds timeout);

    VirtualInput& keys() { return *input; }
    // The pointer at a point of the window, in its own (logical) coordinates.
    void pointAt(int windowX, int windowY);
    void click() { input->click(); }

    // The window's pixels as the output shows them, at the output's scale.
    Image captureWindow();
    const Rect& window() const { return windowRect; }

    // Kills the compositor at once, as a crash would end it.
    void killCompositor();

private:
    std::vector<std::string> environment() const;
    void setScale(int scale);
    std::optional<int> outputScaleNow();
    void parkPointer();
    std::optional<Rect> findWindow();
    Image captureOutput();

    int outputScale = 1;
    std::string why;
    std::string folder;
    std::string runtime;
    std::string socketName;
    std::string swaySocket;
    uid_t uid = 0;
    gid_t gid = 0;
    pid_t compositor = -1;
    pid_t tessella = -1;
    std::optional<int> ended;
    Rect windowRect;
    std::unique_ptr<VirtualInput> input;
};

} // namespace e2e
