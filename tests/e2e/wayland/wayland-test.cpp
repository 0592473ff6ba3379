// The real program natively on Wayland (a headless sway, Debian's Wayland
// build of GLFW), at output scales 1 and 2: at 2 the framebuffer is twice the
// window's size each way, and the pointer must still land where it points.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "editor/picking.h"
#include "files/drawing-text.h"
#include "tessella-window.h"
#include "wayland-session.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// At 1000 x 900 window coordinates the drawing square starts at x = 50 and
// the grid points are 60 apart, whatever the scale.
int columnX(int column) { return 50 + 60 * column; }
int rowY(int row) { return 60 * row; }

struct GridPoint {
    int row;
    int column;
};

std::string savedText(const std::vector<GridPoint>& picks)
{
    const auto at = [](GridPoint p) { return gridPointToSquare(p.row, p.column); };
    return drawingText(TriangleList{}.pushFront(Triangle{at(picks[0]), at(picks[1]), at(picks[2])}));
}

class AtScale : public testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        session = std::make_unique<WaylandSession>(GetParam());
        if (!session->started()) {
            GTEST_SKIP() << "no Wayland session: " << session->whyNot();
        }
        ASSERT_TRUE(session->startTessella()) << "window " << session->window().width << " x "
                                              << session->window().height << "; " << session->tessellaErrors();
    }

    std::string drawingPath() const { return session->fontsFolder() + "/lower-case-z.tsl"; }

    bool waitForSave(const std::string& expected)
    {
        return waitUntil([&] { return readFile(drawingPath()) == expected; }, 10s);
    }

    // The keyboard cursor, from row 0, column 0.
    void keyTo(GridPoint& cursor, GridPoint target)
    {
        for (; cursor.row < target.row; ++cursor.row) {
            session->keys().tapKey(EV_KEY_DOWN);
        }
        for (; cursor.column < target.column; ++cursor.column) {
            session->keys().tapKey(EV_KEY_RIGHT);
        }
        for (; cursor.row > target.row; --cursor.row) {
            session->keys().tapKey(EV_KEY_UP);
        }
        for (; cursor.column > target.column; --cursor.column) {
            session->keys().tapKey(EV_KEY_LEFT);
        }
    }

    // GLFW 3.3.8 reports no position when the pointer enters the window,
    // only the motions after it: one pixel off, then onto the point.
    void pointAtGridPoint(GridPoint p)
    {
        session->pointAt(columnX(p.column) + 1, rowY(p.row) + 1);
        session->pointAt(columnX(p.column), rowY(p.row));
    }

    std::unique_ptr<WaylandSession> session;
};

TEST_P(AtScale, KeysDrawATriangleAndCtrlSSavesItByteExact)
{
    const std::vector<GridPoint> picks{{0, 0}, {5, 10}, {15, 0}};
    GridPoint cursor{0, 0};
    for (const GridPoint& p : picks) {
        keyTo(cursor, p);
        session->keys().tapKey(EV_KEY_ENTER);
    }
    session->keys().tapKey(EV_KEY_S, true);
    EXPECT_TRUE(waitForSave(savedText(picks))) << readFile(drawingPath());
    // The triangle is on the screen, black inside: at the middle of a cell
    // (row 5.5, column 2.5), off every grid line.
    const int s = GetParam();
    EXPECT_TRUE(
        waitUntil([&] { return isBlack(session->captureWindow().at((50 + 60 * 2 + 30) * s, (60 * 5 + 30) * s)); }, 5s));
}

// Points in every part of the canvas, none near another's 15-pixel band.
TEST_P(AtScale, ClicksOnGridPointsSaveTheClickedTriangle)
{
    const std::vector<GridPoint> picks{{10, 9}, {3, 12}, {14, 2}};
    for (const GridPoint& p : picks) {
        pointAtGridPoint(p);
        session->click();
    }
    session->keys().tapKey(EV_KEY_S, true);
    EXPECT_TRUE(waitForSave(savedText(picks))) << "saved: " << readFile(drawingPath());
}

TEST_P(AtScale, TheRedSquareIsDrawnUnderThePointer)
{
    const int s = GetParam();
    for (const GridPoint p : {GridPoint{10, 9}, GridPoint{14, 15}, GridPoint{1, 1}}) {
        pointAtGridPoint(p);
        // The red pixels' box, in framebuffer pixels.
        int left = 0;
        int right = 0;
        int top = 0;
        int bottom = 0;
        Image frame;
        const auto centredThere = [&] {
            frame = session->captureWindow();
            left = top = 1 << 30;
            right = bottom = -1;
            for (int y = 0; y < frame.height; ++y) {
                for (int x = 0; x < frame.width; ++x) {
                    if (isRed(frame.at(x, y))) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
                }
            }
            return right >= 0 && std::abs((left + right + 1) / 2 - columnX(p.column) * s) <= 1 &&
                   std::abs((top + bottom + 1) / 2 - rowY(p.row) * s) <= 1 && right - left < 12 && bottom - top < 12;
        };
        EXPECT_TRUE(waitUntil(centredThere, 5s))
            << "row " << p.row << ", column " << p.column << ": red from (" << left << ", " << top << ") to (" << right
            << ", " << bottom << "), the point is at (" << columnX(p.column) * s << ", " << rowY(p.row) * s << ") of "
            << frame.width << " x " << frame.height;
        if (HasFailure()) {
            savePpm(frame, "/tmp/wayland-hover-" + std::to_string(s) + ".ppm");
        }
    }
}

// The frame once it has stayed the same for a while with the program at rest.
Image settled(TessellaWindow& window) { return window.frameAtRest(300ms).frame; }

int differingPixels(const Image& a, const Image& b)
{
    if (a.width != b.width || a.height != b.height) {
        return -1;
    }
    int count = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        count += a.pixels[i] != b.pixels[i] ? 1 : 0;
    }
    return count;
}

// The same keys in an X11 window of the same framebuffer size (the window
// tests' own harness, under Xvfb) give the same pixels.
TEST_P(AtScale, GAndCtrlZPicturesEqualTheX11OnesAtTheSameFramebufferSize)
{
    const int s = GetParam();
    struct Step {
        const char* name;
        std::uint32_t code;
        const char* keysym;
        bool control;
    };
    const std::vector<Step> steps{
        {"G hides the grid", EV_KEY_G, "g", false},
        {"Ctrl+Z takes back the newest pick", EV_KEY_Z, "z", true},
        {"Ctrl+Z reopens the triangle", EV_KEY_Z, "z", true},
        {"G shows the grid", EV_KEY_G, "g", false},
    };
    // A triangle and one pick more, with the keyboard.
    const std::vector<GridPoint> picks{{2, 1}, {2, 8}, {9, 1}, {12, 12}};

    std::vector<Image> x11;
    {
        VirtualDisplay display("2048x2048x24");
        WindowOptions options;
        options.display = &display;
        TessellaWindow window(options);
        XClient& x = window.x();
        x.movePointer(2040, 2040); // outside the window, which is at the top left
        if (s != 1) {
            x.resize(1000 * s, 900 * s);
            ASSERT_TRUE(window.waitForFrame([&](const Image& f) { return f.width == 1000 * s; }));
        }
        Cursor cursor(x);
        for (const GridPoint& p : picks) {
            cursor.pickAt(p.row, p.column);
        }
        x11.push_back(settled(window));
        for (const Step& step : steps) {
            x.tapKey(step.keysym, step.control);
            x11.push_back(settled(window));
        }
        EXPECT_EQ(window.close(), 0);
    }

    GridPoint cursor{0, 0};
    for (const GridPoint& p : picks) {
        keyTo(cursor, p);
        session->keys().tapKey(EV_KEY_ENTER);
    }
    for (std::size_t i = 0; i <= steps.size(); ++i) {
        if (i > 0) {
            session->keys().tapKey(steps[i - 1].code, steps[i - 1].control);
        }
        Image shown;
        const bool same = waitUntil(
            [&] {
                shown = session->captureWindow();
                return differingPixels(shown, x11[i]) == 0;
            },
            10s);
        EXPECT_TRUE(same) << (i == 0 ? "the picks" : steps[i - 1].name) << ": " << differingPixels(shown, x11[i])
                          << " pixels differ from X11's at " << x11[i].width << " x " << x11[i].height;
        if (!same) {
            savePpm(shown, "/tmp/wayland-frame-" + std::to_string(s) + "-" + std::to_string(i) + ".ppm");
            savePpm(x11[i], "/tmp/x11-frame-" + std::to_string(s) + "-" + std::to_string(i) + ".ppm");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Wayland, AtScale, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) { return "Scale" + std::to_string(info.param); });

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// When the compositor dies, GLFW asks the window to close: the save pressed
// just before is written whole and the program ends as on a close.
TEST(Wayland, TheCompositorKilledRightAfterCtrlSOfALargeDrawingLetsTheSaveFinishAndTheProgramEnd)
{
    WaylandSession session(1);
    if (!session.started()) {
        GTEST_SKIP() << "no Wayland session: " << session.whyNot();
    }
    ASSERT_TRUE(session.startTessella()) << "window " << session.window().width << " x " << session.window().height
                                         << "; " << session.tessellaErrors();
    const std::string fonts = session.fontsFolder();
    const std::string path = fonts + "/lower-case-z.tsl";
    const std::string text = canvasCoveringDrawing(1'000'000);
    writeText(path, text);
    struct stat folder {};
    ASSERT_EQ(stat(fonts.c_str(), &folder), 0);
    ASSERT_EQ(chown(path.c_str(), folder.st_uid, folder.st_gid), 0);
    const ino_t before = inodeOf(path);

    session.keys().tapKey(EV_KEY_L, true);
    session.keys().tapKey(EV_KEY_S, true);
    // Killed as soon as the save is under way: its file appears once the
    // load it waits for is read.
    const bool saving = waitUntil(
        [&] {
            const std::vector<std::string> names = namesIn(fonts);
            return names.size() > 1 || inodeOf(path) != before;
        },
        60s);
    session.killCompositor();
    ASSERT_TRUE(saving) << "the save never started";

    const std::optional<int> status = session.waitForTessella(60s);
    ASSERT_TRUE(status.has_value()) << "still running a minute after the compositor died";
    EXPECT_EQ(*status, 0) << session.tessellaErrors();
    EXPECT_NE(inodeOf(path), before) << "the save was not written";
    EXPECT_TRUE(readFile(path) == text) << "the saved drawing is not the loaded one";
    EXPECT_EQ(namesIn(fonts), std::vector<std::string>{"lower-case-z.tsl"});
}

} // namespace
} // namespace e2e
