#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "x-driver.h"

namespace e2e {

using namespace std::chrono_literals;

// The display every window test of this process shares, started on first use.
const VirtualDisplay& sharedDisplay();

// A fresh working folder under /tmp, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return folder; }

private:
    std::string folder;
};

struct WindowOptions {
    std::string program{}; // empty: the program under test
    bool createFontsFolder = true;
    std::vector<std::string> environment{};  // NAME=value entries added for the program
    ProcessSetup setup{};                    // resource limits and ignored signals
    const VirtualDisplay* display = nullptr; // nullptr: the shared display
    std::string title = "Tessella";          // of the window to wait for
};

// The real program (or one that opens the same window under another title),
// started in its own working folder on the shared display, with its window
// found and its first frame drawn.
class TessellaWindow {
public:
    explicit TessellaWindow(WindowOptions options = {});
    ~TessellaWindow();

    XClient& x() { return *client; }
    // Closes this test's own connection to the display, for a test that then
    // takes the display away; x() is gone from then on.
    void disconnect() { client.reset(); }
    const Process& process() const { return running; }
    const std::string& folder() const { return workingFolder.path(); }
    std::string stderrText() const { return readFile(running.stderrPath); }

    // Closes the window as a window manager would; the exit status, or
    // nothing if the program did not end in time.
    std::optional<int> close(std::chrono::milliseconds timeout = 10s);

    // Waits until a captured frame satisfies the predicate.
    bool waitForFrame(const std::function<bool(const Image&)>& predicate, std::chrono::milliseconds timeout = 5s);

    // The frame once the program is at rest: two captures every apart are
    // equal, it used no processor time between them, and the frame is done,
    // if that is given. rested says whether that came within timeout; frame
    // is the last capture either way.
    struct Rested {
        Image frame;
        bool rested = false;
    };
    Rested frameAtRest(std::chrono::milliseconds every = 500ms, std::chrono::milliseconds timeout = 30s,
                       const std::function<bool(const Image&)>& done = {});

private:
    TemporaryFolder workingFolder;
    Process running;
    std::unique_ptr<XClient> client;
    bool closed = false;
};

// Drives the keyboard cursor of a fresh window (at row 0, column 0),
// remembering where it is.
class Cursor {
public:
    explicit Cursor(XClient& x) : x(x) {}

    void moveTo(int targetRow, int targetColumn)
    {
        for (; row < targetRow; ++row) {
            x.tapKey("Down");
        }
        for (; row > targetRow; --row) {
            x.tapKey("Up");
        }
        for (; column < targetColumn; ++column) {
            x.tapKey("Right");
        }
        for (; column > targetColumn; --column) {
            x.tapKey("Left");
        }
    }

    void pickAt(int targetRow, int targetColumn)
    {
        moveTo(targetRow, targetColumn);
        x.tapKey("Return");
    }

private:
    XClient& x;
    int row = 0;
    int column = 0;
};

// Path of the program under test.
std::string tessellaBinary();
// The same program built to draw every layer in every frame.
std::string tessellaPlainBinary();

// The drawing text of count triangles that blacken the whole canvas: the two
// halves of every grid cell, over and over, as the program saves them.
std::string canvasCoveringDrawing(int count);

// Pixel classes: the grid and the triangles are black, markers red or blue;
// edges are anti-aliased, so tests probe inside shapes.
bool isWhite(Rgb pixel);
bool isDark(Rgb pixel); // black or a grey from a thin black line
bool isBlack(Rgb pixel);
bool isRed(Rgb pixel);
bool isBlue(Rgb pixel);

} // namespace e2e
