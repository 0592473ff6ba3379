// Editing in the real window: keyboard and mouse through the X server.
#include <gtest/gtest.h>

#include "editor/layout.h"
#include "tessella-window.h"

namespace e2e {
namespace {

// A grid point's pixel at a framebuffer size, from the layout itself.
struct Pixel {
    int x;
    int y;
};

Pixel gridPixel(int width, int height, int row, int column)
{
    const GridLayout layout = computeGridPositions(width, height);
    return {static_cast<int>(layout.columnXs[column]), static_cast<int>(layout.rowYs[row])};
}

Pixel at1000x900(int row, int column) { return gridPixel(1000, 900, row, column); }

// Every pixel of the 7 x 7 block centred on p satisfies the test (markers
// are 10 x 10 and edges are anti-aliased, so probe the inside only).
bool blockIs(const Image& image, Pixel p, bool (*test)(Rgb))
{
    for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
            if (!test(image.at(p.x + dx, p.y + dy))) {
                return false;
            }
        }
    }
    return true;
}

int countPixels(const Image& image, bool (*test)(Rgb))
{
    int count = 0;
    for (const Rgb& pixel : image.pixels) {
        count += test(pixel) ? 1 : 0;
    }
    return count;
}

// The triangle these tests draw: corners at grid points (2, 2), (2, 8), (8, 2).
// (200, 150) and (320, 210) are cell centres inside it at 1000 x 900.
const Pixel INSIDE_A{200, 150};
const Pixel INSIDE_B{320, 210};

class Editing : public testing::Test {
protected:
    void SetUp() override
    {
        // Keep the pointer away from every grid point, so hovering plays no part.
        window.x().movePointer(20, 20);
    }

    bool frameShows(const std::function<bool(const Image&)>& predicate) { return window.waitForFrame(predicate); }

    // Picks the corners of the test triangle with the keyboard and waits for it.
    void drawTheTriangle()
    {
        Cursor cursor(window.x());
        cursor.pickAt(2, 2);
        cursor.pickAt(2, 8);
        cursor.pickAt(8, 2);
        ASSERT_TRUE(frameShows([](const Image& f) { return blockIs(f, INSIDE_A, isBlack); }));
    }

    TessellaWindow window;
};

TEST_F(Editing, ArrowKeysMoveTheRedSquareFromGridPointToGridPoint)
{
    XClient& x = window.x();
    for (int i = 0; i < 3; ++i) {
        x.tapKey("Right");
    }
    for (int i = 0; i < 2; ++i) {
        x.tapKey("Down");
    }
    EXPECT_TRUE(frameShows([](const Image& f) { return blockIs(f, at1000x900(2, 3), isRed); }));
    const Image frame = x.capture();
    EXPECT_FALSE(blockIs(frame, at1000x900(2, 2), isRed));
    EXPECT_FALSE(blockIs(frame, at1000x900(1, 3), isRed));
    // The cursor stops at the edge of the grid.
    for (int i = 0; i < 3; ++i) {
        x.tapKey("Up");
    }
    EXPECT_TRUE(frameShows([](const Image& f) {
        const Pixel p = at1000x900(0, 3);
        return isRed(f.at(p.x, p.y + 3)) && isRed(f.at(p.x - 3, p.y + 1));
    }));
}

// Xvfb repeats a held key after 660 ms, 25 times a second.
TEST_F(Editing, AHeldArrowRepeatsButAHeldEnterPicksOnce)
{
    XClient& x = window.x();
    x.pressKey("Right");
    pause(1200);
    x.releaseKey("Right");
    EXPECT_TRUE(frameShows([](const Image& f) {
        for (int column = 3; column < 16; ++column) {
            const Pixel p = at1000x900(0, column);
            if (isRed(f.at(p.x, p.y + 3)) && isRed(f.at(p.x - 3, p.y + 1))) {
                return true;
            }
        }
        return false;
    })) << "the cursor should have moved at least three columns";

    x.pressKey("Return");
    pause(1200);
    x.releaseKey("Return");
    // One pick leaves one pending corner, which a single undo takes back.
    x.tapKey("z", true);
    EXPECT_TRUE(frameShows([](const Image& f) { return countPixels(f, isBlue) == 0 && countPixels(f, isRed) == 0; }));
    x.tapKey("y", true);
    EXPECT_TRUE(frameShows([](const Image& f) { return countPixels(f, isBlue) > 0; }));
}

TEST_F(Editing, ThreeKeyboardPicksMakeABlackTriangleAndClearTheMarkers)
{
    XClient& x = window.x();
    Cursor cursor(x);
    cursor.pickAt(2, 2);
    EXPECT_TRUE(frameShows([](const Image& f) { return blockIs(f, at1000x900(2, 2), isBlue); }));
    cursor.pickAt(2, 8);
    EXPECT_TRUE(frameShows(
        [](const Image& f) { return blockIs(f, at1000x900(2, 2), isBlue) && blockIs(f, at1000x900(2, 8), isBlue); }));
    cursor.pickAt(8, 2);
    EXPECT_TRUE(frameShows([](const Image& f) {
        return blockIs(f, INSIDE_A, isBlack) && blockIs(f, INSIDE_B, isBlack) && countPixels(f, isBlue) == 0 &&
               countPixels(f, isRed) == 0;
    }));
    const Image frame = x.capture();
    EXPECT_TRUE(isWhite(frame.at(320, 450))) << "a cell centre below the triangle";
    EXPECT_TRUE(isWhite(frame.at(500, 210))) << "a cell centre right of the triangle";
}

TEST_F(Editing, UndoReopensTheTriangleAndRedoRestoresIt)
{
    XClient& x = window.x();
    drawTheTriangle();

    x.tapKey("z", true);
    EXPECT_TRUE(frameShows([](const Image& f) {
        return isWhite(f.at(INSIDE_A.x, INSIDE_A.y)) && isWhite(f.at(INSIDE_B.x, INSIDE_B.y)) &&
               blockIs(f, at1000x900(2, 2), isBlue) && blockIs(f, at1000x900(2, 8), isBlue) &&
               !blockIs(f, at1000x900(8, 2), isBlue);
    }));

    x.tapKey("y", true);
    EXPECT_TRUE(frameShows([](const Image& f) {
        return blockIs(f, INSIDE_A, isBlack) && blockIs(f, INSIDE_B, isBlack) && countPixels(f, isBlue) == 0;
    }));

    // Ctrl+Shift+Z redoes as well.
    x.tapKey("z", true);
    x.tapKey("z", true);
    ASSERT_TRUE(frameShows([](const Image& f) { return countPixels(f, isBlue) > 0 && !isBlack(f.at(200, 150)); }));
    x.tapKey("z", true, true);
    EXPECT_TRUE(frameShows([](const Image& f) {
        return blockIs(f, at1000x900(2, 2), isBlue) && blockIs(f, at1000x900(2, 8), isBlue) &&
               isWhite(f.at(INSIDE_A.x, INSIDE_A.y));
    }));
}

TEST_F(Editing, MousePicksSnapToGridPointsWithinFifteenPixels)
{
    XClient& x = window.x();
    const Pixel a = at1000x900(2, 2);
    const Pixel b = at1000x900(2, 8);
    const Pixel c = at1000x900(8, 2);

    // Hovering shows the red square at the grid point, not at the pointer.
    x.movePointer(a.x + 12, a.y - 14);
    EXPECT_TRUE(frameShows([&](const Image& f) { return blockIs(f, a, isRed); }));
    x.click();
    x.movePointer(b.x - 15, b.y + 15); // exactly 15 pixels away on both axes
    x.click();
    EXPECT_TRUE(frameShows([&](const Image& f) { return blockIs(f, a, isBlue) && blockIs(f, b, isRed); }));
    x.movePointer(c.x, c.y);
    x.click();
    EXPECT_TRUE(frameShows([](const Image& f) {
        return blockIs(f, INSIDE_A, isBlack) && blockIs(f, INSIDE_B, isBlack) && countPixels(f, isBlue) == 0;
    }));
}

TEST_F(Editing, AClickFarFromEveryGridPointDoesNothing)
{
    XClient& x = window.x();
    const Pixel a = at1000x900(4, 4);
    x.movePointer(a.x + 16, a.y);
    x.click();
    x.movePointer(a.x + 30, a.y + 30);
    x.click();
    x.tapKey("Right"); // a visible sign that every earlier event was handled
    ASSERT_TRUE(frameShows([](const Image& f) { return isRed(f.at(110, 3)) && isRed(f.at(107, 1)); }));
    const Image frame = x.capture();
    EXPECT_EQ(countPixels(frame, isBlue), 0);
    EXPECT_GT(countPixels(frame, isBlack), 0); // the grid is there
}

TEST_F(Editing, GHidesTheGridAndShowsItAgain)
{
    XClient& x = window.x();
    const auto gridShows = [](const Image& f) { return isDark(f.at(50, 30)) || isDark(f.at(49, 30)); };
    ASSERT_TRUE(gridShows(x.capture()));
    x.tapKey("g");
    EXPECT_TRUE(frameShows([](const Image& f) {
        for (const Rgb& pixel : f.pixels) {
            if (!isWhite(pixel)) {
                return false;
            }
        }
        return true;
    }));
    x.tapKey("g");
    EXPECT_TRUE(frameShows(gridShows));
}

struct ResizeCase {
    const char* name;
    int width;
    int height;
};

// Any client can send the window a configure event of any size; the
// canvas stays laid out for the size the window has, and picks land on the
// grid points drawn.
TEST_F(Editing, AConfigureEventFromAnotherClientLeavesTheCanvasAsTheWindowIs)
{
    XClient& x = window.x();
    drawTheTriangle();
    const TessellaWindow::Rested before = window.frameAtRest();
    ASSERT_TRUE(before.rested);
    x.sendConfigure(16384, 16384);
    const TessellaWindow::Rested after = window.frameAtRest();
    ASSERT_TRUE(after.rested);
    EXPECT_TRUE(after.frame.pixels == before.frame.pixels) << "laid out for another size";
    const Pixel p = at1000x900(12, 12);
    x.movePointer(p.x + 5, p.y - 5);
    EXPECT_TRUE(frameShows([&](const Image& f) { return blockIs(f, p, isRed); }));
}

TEST_F(Editing, ResizingReLaysTheGridAndRescalesTheDrawing)
{
    XClient& x = window.x();
    drawTheTriangle();

    for (const ResizeCase& size : {ResizeCase{"taller than wide", 600, 800}, ResizeCase{"square", 700, 700},
                                   ResizeCase{"back to the start", 1000, 900}}) {
        x.resize(size.width, size.height);
        const Pixel a = gridPixel(size.width, size.height, 2, 2);
        const Pixel b = gridPixel(size.width, size.height, 2, 8);
        const Pixel c = gridPixel(size.width, size.height, 8, 2);
        // A point inside the rescaled triangle, a quarter of the way from a.
        const Pixel inside{a.x + (b.x - a.x) / 4, a.y + (c.y - a.y) / 4};
        // A point outside it, past its long edge.
        const Pixel outside{a.x + (b.x - a.x) * 3 / 4, a.y + (c.y - a.y) * 3 / 4};
        EXPECT_TRUE(frameShows([&](const Image& f) {
            return f.width == size.width && f.height == size.height && blockIs(f, inside, isBlack) &&
                   !isBlack(f.at(outside.x, outside.y));
        })) << size.name;
    }

    // Taller than wide: the 16 lines follow the drawing square, offset down.
    x.resize(600, 800);
    EXPECT_TRUE(frameShows([](const Image& f) {
        if (f.width != 600 || f.height != 800) {
            return false;
        }
        const GridLayout layout = computeGridPositions(600, 800);
        for (int i = 9; i < 16; ++i) { // columns right of the triangle, scanned above it
            const int cx = static_cast<int>(layout.columnXs[i]);
            if (!isDark(f.at(cx, 120)) && !isDark(f.at(cx - 1, 120))) {
                return false;
            }
            if (i < 15 && !isWhite(f.at(cx + 20, 120))) {
                return false;
            }
        }
        for (int j = 9; j < 16; ++j) { // rows below the triangle, scanned at the left
            const int ry = static_cast<int>(layout.rowYs[j]);
            if (!isDark(f.at(20, ry)) && !isDark(f.at(20, ry - 1))) {
                return false;
            }
        }
        return isWhite(f.at(300, 50)) && isWhite(f.at(300, 750)); // above and below the square
    }));

    // Square: a fixed pattern of lines 0.05 clip units (17.5 pixels) apart.
    x.resize(700, 700);
    EXPECT_TRUE(frameShows([](const Image& f) {
        if (f.width != 700 || f.height != 700) {
            return false;
        }
        // Thick at clip 0 (pixel 350), thin at 0.05 (pixel 367.5), thick at 0.1.
        return isDark(f.at(349, 600)) && isDark(f.at(350, 600)) && isWhite(f.at(358, 600)) && isDark(f.at(367, 600)) &&
               isWhite(f.at(376, 600)) && isDark(f.at(385, 600)) && isDark(f.at(600, 349)) && isDark(f.at(600, 350)) &&
               isWhite(f.at(600, 358));
    }));
}

} // namespace
} // namespace e2e
