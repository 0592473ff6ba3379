// Frames drawn through the offscreen pictures against the same scenes drawn
// layer by layer (the plain-frames build), and input while a large drawing
// is still being drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <sstream>

#include "files/drawing-file.h"
#include "tessella-window.h"
#include "test-drawings.h"

namespace e2e {
namespace {

// A pixel a shape (or nothing) covers whole has one of these colours; an
// edge pixel is a blend.
bool isSolid(Rgb p)
{
    return p == Rgb{255, 255, 255} || p == Rgb{0, 0, 0} || p == Rgb{255, 0, 0} || p == Rgb{0, 0, 255};
}

bool uniformAround(const Image& image, int x, int y)
{
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const Rgb near = image.at(x + dx, y + dy);
            if (near != Rgb{255, 0, 255} && near != image.at(x, y)) {
                return false;
            }
        }
    }
    return true;
}

// The offscreen samples lie elsewhere in a pixel than the window's, so only
// an edge pixel may differ, and then one of the two must be a blend.
std::string departures(const Image& plain, const Image& cached)
{
    if (plain.width != cached.width || plain.height != cached.height) {
        return "sizes differ";
    }
    int count = 0;
    std::ostringstream first;
    for (int y = 0; y < plain.height; ++y) {
        for (int x = 0; x < plain.width; ++x) {
            const Rgb p = plain.at(x, y);
            const Rgb c = cached.at(x, y);
            const bool edge = !uniformAround(plain, x, y) && (!isSolid(p) || !isSolid(c));
            if (p != c && !edge) {
                if (count++ == 0) {
                    first << " first at (" << x << ", " << y << "): " << int{p.r} << "," << int{p.g} << "," << int{p.b}
                          << " drawn plainly, " << int{c.r} << "," << int{c.g} << "," << int{c.b}
                          << " through the cache";
                }
            }
        }
    }
    return count == 0 ? "" : std::to_string(count) + " pixels away from edges differ;" + first.str();
}

int countBlack(const Image& image)
{
    int count = 0;
    for (const Rgb& p : image.pixels) {
        count += p == Rgb{0, 0, 0} ? 1 : 0;
    }
    return count;
}

// The frame once it shows what the step should have led to and stays so
// for longer than a redraw keeps showing the picture before it, with the
// program at rest: one still drawing, or still taking keys, uses processor
// time, and under load a frame can take longer than that wait.
Image settled(TessellaWindow& window, const std::function<bool(const Image&)>& done)
{
    TessellaWindow::Rested rest = window.frameAtRest(400ms, 30s, done);
    EXPECT_TRUE(rest.rested) << "the frame did not settle";
    return std::move(rest.frame);
}

bool anyBlue(const Image& image) { return std::any_of(image.pixels.begin(), image.pixels.end(), isBlue); }

// The program under test, or the plain-frames build to compare it with.
WindowOptions optionsFor(bool cached)
{
    WindowOptions options;
    if (!cached) {
        options.program = tessellaPlainBinary();
    }
    return options;
}

struct Scene {
    const char* name;
    Image frame;
};

// Loads a drawing of several cache slices in the lower two thirds, completes a triangle with the
// keyboard (drawn onto the cache alone), takes it back, shrinks the window
// and hides the grid and shows it again, then completes a small triangle
// amid the loaded ones and takes it back, keeping the frame after each step.
std::vector<Scene> scenes(bool cached)
{
    TessellaWindow window(optionsFor(cached));
    XClient& x = window.x();
    x.movePointer(20, 20);
    EXPECT_FALSE(writeDrawingFile(window.folder() + "/fonts/lower-case-z.tsl", wellShapedDrawing(400, 5)).has_value());

    std::vector<Scene> frames;
    auto step = [&](const char* name, const std::function<void()>& act,
                    const std::function<bool(const Image&, const Image&)>& done) {
        const Image before = x.capture();
        act();
        frames.push_back({name, settled(window, [&](const Image& f) { return done(before, f); })});
    };
    auto changed = [](const Image& before, const Image& f) { return f.pixels != before.pixels; };
    step(
        "loaded", [&] { x.tapKey("l", true); }, changed);
    // Corners at grid points (1, 0), (1, 3) and (3, 3), above the loaded
    // drawing, then the cursor on to (3, 4).
    step(
        "a triangle completed",
        [&] {
            for (const char* key :
                 {"Down", "Return", "Right", "Right", "Right", "Return", "Down", "Down", "Return", "Right"}) {
                x.tapKey(key);
            }
        },
        [](const Image&, const Image& f) { return !anyBlue(f) && isRed(f.at(290, 180)) && isRed(f.at(287, 177)); });
    step(
        "the triangle taken back", [&] { x.tapKey("z", true); },
        [](const Image&, const Image& f) { return anyBlue(f); });
    step(
        "at 700 x 560", [&] { x.resize(700, 560); },
        [](const Image&, const Image& f) {
            // The window is 700 wide at once, with the old frame cut; the
            // new layout has a grid line at x 144.67, where the old has none.
            return f.width == 700 && (isDark(f.at(144, 10)) || isDark(f.at(145, 10)));
        });
    step(
        "without the grid", [&] { x.tapKey("g"); }, changed);
    // Drawn over the triangles on the picture, not under them in a redraw.
    step(
        "with the grid again", [&] { x.tapKey("g"); }, changed);
    // The two corners still picked taken back too, then a triangle of one
    // cell at (9, 6), (9, 7), (10, 6), amid the loaded ones.
    step(
        "a small triangle over the drawing",
        [&] {
            x.tapKey("z", true);
            x.tapKey("z", true);
            for (const char* key : {"Down", "Down", "Down", "Down", "Down", "Down", "Right", "Right", "Return", "Right",
                                    "Return", "Down", "Left", "Return"}) {
                x.tapKey(key);
            }
        },
        [&](const Image& before, const Image& f) { return changed(before, f) && !anyBlue(f); });
    // Redrawn in the triangle's box alone, with the grid and the triangles
    // that reach into it.
    step(
        "the small triangle taken back", [&] { x.tapKey("z", true); },
        [](const Image&, const Image& f) { return anyBlue(f); });
    EXPECT_EQ(window.close(), 0);
    return frames;
}

TEST(Cache, FramesMatchTheLayersDrawnOneByOneExceptInEdgeShades)
{
    const std::vector<Scene> plain = scenes(false);
    const std::vector<Scene> cached = scenes(true);
    ASSERT_EQ(plain.size(), cached.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(departures(plain[i].frame, cached[i].frame), "") << plain[i].name;
        EXPECT_GT(countBlack(cached[i].frame), 10000) << plain[i].name;
    }
    EXPECT_NE(plain[0].frame.pixels, plain[1].frame.pixels);
    EXPECT_EQ(plain[3].frame.width, 700);
}

// Keys pressed faster than the redraws they start: G hides the grid while the
// last one is still redrawn, Ctrl+Z takes two triangles back, Ctrl+Y puts
// one back. The picture they end on is the plain program's.
Image afterABurstOfKeys(bool cached)
{
    TessellaWindow window(optionsFor(cached));
    XClient& x = window.x();
    x.movePointer(20, 20);
    EXPECT_FALSE(
        writeDrawingFile(window.folder() + "/fonts/lower-case-z.tsl", wellShapedDrawing(300, 0, 1)).has_value());
    x.tapKey("l", true);
    EXPECT_TRUE(window.waitForFrame([](const Image& f) { return countBlack(f) > 100000; }));
    settled(window, [](const Image&) { return true; });
    x.setInputPause(std::chrono::milliseconds(5));
    for (const char* key : {"g", "g", "g"}) {
        x.tapKey(key);
    }
    x.tapKey("z", true);
    x.tapKey("z", true);
    x.tapKey("z", true);
    x.tapKey("z", true);
    x.tapKey("y", true);
    x.tapKey("g");
    x.tapKey("g");
    x.setInputPause(std::chrono::milliseconds(15));
    const Image frame = settled(window, [](const Image&) { return true; });
    EXPECT_EQ(window.close(), 0);
    return frame;
}

TEST(Cache, KeysFasterThanTheirRedrawsEndOnThePlainProgramsPicture)
{
    const Image plain = afterABurstOfKeys(false);
    const Image cached = afterABurstOfKeys(true);
    EXPECT_EQ(departures(plain, cached), "");
    EXPECT_GT(countBlack(cached), 10000);
}

// Every triangle but the newest covers the top-left half of the canvas, so
// drawing them takes many slices; the newest, in the bottom-right cell, is
// drawn last.
TriangleList slowDrawing(int halves)
{
    const Triangle half{gridPointUnits(0, 0), gridPointUnits(0, 15), gridPointUnits(15, 0)};
    TriangleList triangles;
    for (int i = 0; i < halves; ++i) {
        triangles = triangles.pushFront(half);
    }
    return triangles.pushFront({gridPointUnits(15, 15), gridPointUnits(14, 15), gridPointUnits(15, 14)});
}

bool blackAt(const Image& f, int x, int y) { return isBlack(f.at(x, y)) && isBlack(f.at(x + 3, y + 3)); }

// How the window is told to end while it draws.
struct Ending {
    const char* name;
    std::function<void(TessellaWindow&)> ask;
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class DuringALongRedraw : public testing::TestWithParam<Ending> {};

TEST_P(DuringALongRedraw, AKeyIsHandledAtOnceAndTheProgramStillEndsWhenAsked)
{
    TessellaWindow window;
    XClient& x = window.x();
    x.movePointer(20, 20);
    ASSERT_FALSE(writeDrawingFile(window.folder() + "/fonts/lower-case-z.tsl", slowDrawing(100000)).has_value());
    x.tapKey("l", true);
    // (200, 150) lies in the top-left half, (935, 885) in the newest triangle.
    ASSERT_TRUE(window.waitForFrame([](const Image& f) { return blackAt(f, 200, 150); }, 20s));
    ASSERT_TRUE(isWhite(x.capture().at(935, 885))) << "the drawing was drawn whole at once";

    x.tapKey("Right");
    Image shown;
    ASSERT_TRUE(window.waitForFrame(
        [&](const Image& f) {
            shown = f;
            return isRed(f.at(110, 3)) && isRed(f.at(107, 1));
        },
        5s));
    EXPECT_TRUE(isWhite(shown.at(935, 885))) << "the key waited for the whole drawing";

    GetParam().ask(window);
    const auto status = waitForExit(window.process(), 5s);
    ASSERT_TRUE(status.has_value()) << "still running 5 s after being asked to end";
    EXPECT_EQ(*status, 0);
}

TEST(Cache, ATriangleCompletedDuringALongRedrawShowsBeforeTheRedrawEnds)
{
    TessellaWindow window;
    XClient& x = window.x();
    x.movePointer(20, 20);
    ASSERT_FALSE(writeDrawingFile(window.folder() + "/fonts/lower-case-z.tsl", slowDrawing(100000)).has_value());
    x.tapKey("l", true);
    ASSERT_TRUE(window.waitForFrame([](const Image& f) { return blackAt(f, 200, 150); }, 20s));
    // Corners at grid points (13, 10), (13, 13) and (10, 13), where no half
    // lies; (800, 750) is inside, off the grid lines.
    Cursor cursor(x);
    cursor.pickAt(13, 10);
    cursor.pickAt(13, 13);
    ASSERT_TRUE(isWhite(x.capture().at(800, 750)));
    cursor.pickAt(10, 13);
    Image shown;
    ASSERT_TRUE(window.waitForFrame(
        [&](const Image& f) {
            shown = f;
            return blackAt(f, 800, 750);
        },
        5s));
    EXPECT_TRUE(isWhite(shown.at(935, 885))) << "the triangle waited for the whole drawing";
    EXPECT_EQ(window.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cache, DuringALongRedraw,
                         testing::Values(Ending{"CloseRequest", [](TessellaWindow& w) { w.x().requestClose(); }},
                                         Ending{"SIGTERM", [](TessellaWindow& w) { kill(w.process().pid, SIGTERM); }}),
                         [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
