// A long random session in the real window: every event goes through the X
// server to the program and, as the messages GLFW makes of it, through the
// editor model; the saved drawing must match the model's, and the program's
// memory must not grow with the number of events.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/input-translation.h"
#include "bridge/glfw-input.h"
#include "editor/layout.h"
#include "editor/state.h"
#include "files/drawing-text.h"
#include "tessella-window.h"

namespace e2e {
namespace {

using bridge::KEY_DOWN;
using bridge::KEY_E;
using bridge::KEY_ENTER;
using bridge::KEY_G;
using bridge::KEY_I;
using bridge::KEY_L;
using bridge::KEY_LEFT;
using bridge::KEY_RIGHT;
using bridge::KEY_S;
using bridge::KEY_SPACE;
using bridge::KEY_UP;
using bridge::KEY_Y;
using bridge::KEY_Z;
using bridge::LEFT_MOUSE_BUTTON;
using bridge::PRESS;
using bridge::RELEASE;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// Of the first seeds tried, one whose sequence also moves the pointer onto
// the window's origin and clicks there.
constexpr unsigned DEFAULT_SEED = 8;
constexpr int EVENTS = 5000;
constexpr int CHECK_EVERY = 250;
constexpr int FIRST_MEMORY_SAMPLE = 1000;
constexpr int SCREEN_WIDTH = 1280;
constexpr int SCREEN_HEIGHT = 1024;
constexpr int SMALLEST_SIDE = 200;

// XSync and then this long after every X input event. GLFW drops a key press
// whose server time (whole milliseconds) is not later than the previous press
// of the same key; two presses of one key have its release between them, so
// they are at least a full millisecond apart once the server has handled
// each event before the wait. 300 us lost presses within 250 events.
constexpr std::chrono::microseconds INPUT_PAUSE{500};

const std::string DRAWING = "fonts/lower-case-z.tsl";

// One malloc arena for all threads, and every block over 128 KiB mapped on
// its own and unmapped when freed: the framebuffers, megabytes each and
// reallocated on every resize, then stay out of the heap, and the heap holds
// the program's small allocations alone, so a slow leak stands out there.
const std::string STEADY_ALLOCATOR = "GLIBC_TUNABLES=glibc.malloc.arena_max=1:glibc.malloc.mmap_threshold=131072";

unsigned soakSeed()
{
    // Another sequence can be tried without rebuilding; the default is fixed.
    const char* seed = std::getenv("TESSELLA_SOAK_SEED");
    return seed != nullptr ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : DEFAULT_SEED;
}

// The X keysym and the GLFW key code of one key.
struct Key {
    const char* keysym;
    int code;
};

struct KeyTap {
    Key key;
    bool control = false;
    bool shift = false;
};

// std::mt19937's output is fixed by the standard; the distributions are not,
// so ranges are taken by hand to keep the sequence the same everywhere.
struct Random {
    std::mt19937 engine;
    int below(int n) { return static_cast<int>(engine() % static_cast<unsigned>(n)); }
    int between(int low, int high) { return low + below(high - low + 1); }
};

struct Session {
    XClient& x;
    Random random;
    EditorState model = initialEditorState();
    int width = INITIAL_WIDTH; // the window, as last resized
    int height = INITIAL_HEIGHT;
    int pointerX = 0; // the pointer in window pixels (the window sits at 0, 0)
    int pointerY = 0;
    int event = 0; // how many of the random events have begun
    std::vector<std::string> log;
};

void feed(Session& s, const std::optional<EditorMessage>& message)
{
    if (message) {
        s.model = update(s.model, *message).state;
    }
}

void note(Session& s, const std::string& line) { s.log.push_back(std::to_string(s.event) + " " + line); }

bool pointerInside(const Session& s) { return s.pointerX < s.width && s.pointerY < s.height; }

void tap(Session& s, const KeyTap& t)
{
    s.x.tapKey(t.key.keysym, t.control, t.shift);
    const int mods = (t.control ? MOD_CONTROL : 0) | (t.shift ? MOD_SHIFT : 0);
    // Control and Shift reach the key callback as well, but no row of the key
    // table has them as its key.
    feed(s, translateKey(t.key.code, PRESS, mods));
    feed(s, translateKey(t.key.code, RELEASE, mods));
    note(s, std::string("key ") + (t.control ? "Ctrl+" : "") + (t.shift ? "Shift+" : "") + t.key.keysym);
}

void moveTo(Session& s, int x, int y)
{
    const bool entering = !pointerInside(s);
    s.x.movePointer(x, y);
    s.pointerX = x;
    s.pointerY = y;
    // GLFW 3.3 takes motion to window (0, 0) for the echo of its own cursor
    // warp (whose target starts there) and reports nothing; entering the
    // window reports the position whatever it is.
    if (entering || x != 0 || y != 0) {
        feed(s, translateEvent(CursorPosition{static_cast<float>(x), static_cast<float>(y)}));
    }
    note(s, "move " + std::to_string(x) + " " + std::to_string(y) + (entering ? " (entering)" : ""));
}

void leftButton(Session& s, bool press)
{
    if (press) {
        s.x.pressButton(1);
    } else {
        s.x.releaseButton(1);
    }
    feed(s, translateEvent(MouseButton{LEFT_MOUSE_BUTTON, press ? PRESS : RELEASE}));
    note(s, press ? "left press" : "left release");
}

// The X server's buttons 2 and 3: the program reacts to neither.
void otherClick(Session& s, int button)
{
    s.x.click(button);
    note(s, "click " + std::to_string(button));
}

void resizeTo(Session& s, int width, int height)
{
    const bool wasInside = pointerInside(s);
    const bool changed = width != s.width || height != s.height;
    s.x.resize(width, height);
    s.width = width;
    s.height = height;
    // The same size again gives no framebuffer event.
    if (changed) {
        feed(s, translateEvent(FramebufferSize{width, height}));
    }
    // Growing over the pointer sends an enter event with its position, which
    // is where the program saw it last (the pointer only moves inside).
    if (!wasInside && pointerInside(s)) {
        feed(s, translateEvent(CursorPosition{static_cast<float>(s.pointerX), static_cast<float>(s.pointerY)}));
    }
    note(s, "resize " + std::to_string(width) + " " + std::to_string(height));
}

const std::vector<KeyTap>& arrowTaps()
{
    static const std::vector<KeyTap> taps{
        {{"Up", KEY_UP}}, {{"Down", KEY_DOWN}}, {{"Left", KEY_LEFT}}, {{"Right", KEY_RIGHT}}};
    return taps;
}

// Keys and combinations next to the working ones that must do nothing.
const std::vector<KeyTap>& idleTaps()
{
    static const std::vector<KeyTap> taps{
        {{"g", KEY_G}, false, true},
        {{"g", KEY_G}, true, false},
        {{"g", KEY_G}, true, true},
        {{"y", KEY_Y}, true, true},
        {{"z", KEY_Z}},
        {{"y", KEY_Y}},
        {{"z", KEY_Z}, false, true},
        {{"y", KEY_Y}, false, true},
        {{"s", KEY_S}},
        {{"l", KEY_L}},
        {{"e", KEY_E}},
        {{"i", KEY_I}},
        {{"i", KEY_I}, true, false},
        {{"s", KEY_S}, true, true},
        {{"l", KEY_L}, true, true},
        {{"l", KEY_L}, false, true},
        {{"e", KEY_E}, true, true},
        {{"Return", KEY_ENTER}, false, true},
        {{"Return", KEY_ENTER}, true},
        {{"space", KEY_SPACE}, true, false},
        {{"space", KEY_SPACE}, false, true},
        {{"Up", KEY_UP}, true, false},
        {{"Down", KEY_DOWN}, false, true},
        {{"Left", KEY_LEFT}, true, true},
        {{"Right", KEY_RIGHT}, false, true},
    };
    return taps;
}

// Onto a grid point of the current layout, near it, or just past the 15
// pixels that still pick it.
void moveNearGridPoint(Session& s)
{
    const GridLayout layout = computeGridPositions(s.width, s.height);
    const int gridX = static_cast<int>(layout.columnXs[s.random.below(GRID_POINTS)]);
    const int gridY = static_cast<int>(layout.rowYs[s.random.below(GRID_POINTS)]);
    const auto offset = [&s] {
        const int kind = s.random.below(100);
        if (kind < 40) {
            return 0;
        }
        const int sign = s.random.below(2) == 0 ? -1 : 1;
        if (kind < 80) {
            return sign * s.random.between(1, 15);
        }
        return sign * s.random.between(16, 20);
    };
    const int x = std::clamp(gridX + offset(), 0, s.width - 1);
    const int y = std::clamp(gridY + offset(), 0, s.height - 1);
    moveTo(s, x, y);
}

void moveAnywhere(Session& s) { moveTo(s, s.random.between(0, s.width - 1), s.random.between(0, s.height - 1)); }

void randomResize(Session& s)
{
    const int kind = s.random.below(100);
    if (kind < 25) {
        const int side = s.random.between(SMALLEST_SIDE, SCREEN_HEIGHT);
        resizeTo(s, side, side);
    } else if (kind < 35) {
        resizeTo(s, INITIAL_WIDTH, INITIAL_HEIGHT);
    } else if (kind < 45) {
        resizeTo(s, s.width, s.height);
    } else {
        resizeTo(s, s.random.between(SMALLEST_SIDE, SCREEN_WIDTH), s.random.between(SMALLEST_SIDE, SCREEN_HEIGHT));
    }
}

void randomEvent(Session& s)
{
    Random& r = s.random;
    int roll = r.below(1000);
    const auto within = [&roll](int share) {
        roll -= share;
        return roll < 0;
    };
    if (within(230)) {
        tap(s, arrowTaps()[r.below(4)]);
    } else if (within(60)) {
        tap(s, {{"Return", KEY_ENTER}});
    } else if (within(40)) {
        tap(s, {{"space", KEY_SPACE}});
    } else if (within(20)) {
        tap(s, {{"g", KEY_G}});
    } else if (within(70)) {
        tap(s, {{"z", KEY_Z}, true});
    } else if (within(30)) {
        tap(s, {{"y", KEY_Y}, true});
    } else if (within(30)) {
        tap(s, {{"z", KEY_Z}, true, true});
    } else if (within(60)) {
        tap(s, idleTaps()[r.below(static_cast<int>(idleTaps().size()))]);
    } else if (within(5)) {
        tap(s, {{"e", KEY_E}, true}); // export: the file task busy beside the editing
    } else if (within(250)) {
        moveNearGridPoint(s);
    } else if (within(40)) {
        moveAnywhere(s);
    } else if (within(20)) {
        randomResize(s);
    } else if (!pointerInside(s)) {
        // A click here would go to the root window: bring the pointer back.
        moveNearGridPoint(s);
    } else if (within(120)) {
        leftButton(s, true);
        leftButton(s, false);
    } else if (within(10)) {
        leftButton(s, true);
        for (int i = r.between(1, 3); i > 0; --i) {
            moveNearGridPoint(s);
        }
        leftButton(s, false);
    } else {
        otherClick(s, r.below(2) == 0 ? 2 : 3);
    }
}

std::string firstDifference(const std::string& expected, const std::string& actual)
{
    std::istringstream e(expected);
    std::istringstream a(actual);
    std::string lineE;
    std::string lineA;
    for (int number = 1;; ++number) {
        const bool moreE = static_cast<bool>(std::getline(e, lineE));
        const bool moreA = static_cast<bool>(std::getline(a, lineA));
        if (!moreE && !moreA) {
            return "no difference";
        }
        if (!moreE || !moreA || lineE != lineA) {
            return "line " + std::to_string(number) + ": model \"" + (moreE ? lineE : "<end>") + "\", program \"" +
                   (moreA ? lineA : "<end>") + "\"";
        }
    }
}

std::string writeLog(const Session& s)
{
    const std::string path =
        (std::filesystem::temp_directory_path() / ("tessella-soak-" + std::to_string(getpid()) + ".log")).string();
    std::ofstream out(path);
    for (const std::string& line : s.log) {
        out << line << "\n";
    }
    return path;
}

std::string lastEvents(const Session& s, std::size_t count)
{
    std::string text;
    for (std::size_t i = s.log.size() > count ? s.log.size() - count : 0; i < s.log.size(); ++i) {
        text += "  " + s.log[i] + "\n";
    }
    return text;
}

// Ctrl+S, then waits for the file to hold the model's drawing. The file is
// removed first, so an older save cannot pass for this one.
testing::AssertionResult savedDrawingMatches(Session& s, const std::string& folder, int events)
{
    const std::string path = folder + "/" + DRAWING;
    std::filesystem::remove(path);
    tap(s, {{"s", KEY_S}, true});
    const std::string expected = drawingText(s.model.triangles);
    if (waitUntil([&] { return std::filesystem::exists(path) && readFile(path) == expected; }, 10s)) {
        return testing::AssertionSuccess();
    }
    const std::string actual = readFile(path);
    return testing::AssertionFailure() << "after " << events << " events the saved drawing differs from the model's ("
                                       << firstDifference(expected, actual) << "); event log in " << writeLog(s)
                                       << ", last events:\n"
                                       << lastEvents(s, 40);
}

std::string megabytes(long kb)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(kb) / 1024.0);
    return text;
}

TEST(Soak, FiveThousandRandomEventsMatchTheModelAndMemoryStaysFlat)
{
    const auto started = std::chrono::steady_clock::now();
    TessellaWindow window{WindowOptions{.environment = {STEADY_ALLOCATOR}}};
    XClient& x = window.x();
    // A held key must never repeat, however long this process is held up.
    x.setAutoRepeat(false);
    const struct RepeatBack {
        XClient& x;
        ~RepeatBack() { x.setAutoRepeat(true); }
    } repeatBack{x};
    x.setInputPause(INPUT_PAUSE);

    Session s{.x = x, .random = Random{std::mt19937(soakSeed())}, .log = {}};
    note(s, "seed " + std::to_string(soakSeed()));
    // The program saw the pointer wherever it was at start; put it somewhere known.
    moveTo(s, 20, 20);

    std::optional<MemoryUse> early;
    std::optional<MemoryUse> late;
    const auto sampleMemory = [&](std::optional<MemoryUse>& sample, int events) {
        // Same window size at both samples, so the framebuffers weigh the same.
        resizeTo(s, INITIAL_WIDTH, INITIAL_HEIGHT);
        ASSERT_TRUE(savedDrawingMatches(s, window.folder(), events));
        pause(500); // a few frames at this size
        sample = memoryUse(window.process());
        ASSERT_TRUE(sample.has_value());
        std::printf("after %d events: VmRSS %s, VmHWM %s, heap %s\n", events, megabytes(sample->residentKb).c_str(),
                    megabytes(sample->peakResidentKb).c_str(), megabytes(sample->heapKb).c_str());
        testing::Test::RecordProperty("VmRSS_kB_after_" + std::to_string(events), std::to_string(sample->residentKb));
        testing::Test::RecordProperty("VmHWM_kB_after_" + std::to_string(events),
                                      std::to_string(sample->peakResidentKb));
        testing::Test::RecordProperty("heap_kB_after_" + std::to_string(events), std::to_string(sample->heapKb));
    };

    for (int events = 1; events <= EVENTS; ++events) {
        s.event = events;
        randomEvent(s);
        if (events == FIRST_MEMORY_SAMPLE) {
            sampleMemory(early, events);
        } else if (events == EVENTS) {
            sampleMemory(late, events);
        } else if (events % CHECK_EVERY == 0) {
            ASSERT_TRUE(savedDrawingMatches(s, window.folder(), events));
        }
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_EQ(x.width(), s.width);
    EXPECT_EQ(x.height(), s.height);

    const std::optional<int> status = window.close(30s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%d events, %d triangles, %.1f s\n", EVENTS, static_cast<int>(s.model.triangles.size()), seconds);
    EXPECT_EQ(status, std::optional<int>(0));
    EXPECT_EQ(window.stderrText(), "");

    // The GL driver holds on to some buffers of earlier window sizes, which
    // moves the resident size by up to a fifth from run to run; the heap grew
    // by 0 to 1.5 MiB in a few steps, not with the number of events. Under
    // the sanitizers the allocator is theirs (LeakSanitizer checks the exit).
    if (!SANITIZED) {
        EXPECT_LT(late->residentKb, early->residentKb * 3 / 2 + 8 * 1024)
            << "VmRSS " << megabytes(early->residentKb) << " after " << FIRST_MEMORY_SAMPLE << " events, "
            << megabytes(late->residentKb) << " after " << EVENTS;
        // 3 MiB over 4,000 events: about 750 bytes an event.
        EXPECT_LT(late->heapKb, early->heapKb + 3 * 1024)
            << "heap " << megabytes(early->heapKb) << " after " << FIRST_MEMORY_SAMPLE << " events, "
            << megabytes(late->heapKb) << " after " << EVENTS;
    }
}

} // namespace
} // namespace e2e
