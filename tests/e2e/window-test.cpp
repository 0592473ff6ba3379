// The real program in a real X server: the window, its first frames and
// how it ends.
#include <gtest/gtest.h>

#include "tessella-window.h"

namespace e2e {
namespace {

// At 1000 x 900 the drawing square starts at x = 50 and the grid points are
// 60 pixels apart.
int columnX(int i) { return 50 + 60 * i; }
int rowY(int j) { return 60 * j; }

// A line at pixel position p covers pixels p - 1 and p (thin lines only
// partly); the frame is 900 high, so the bottom line is at 899.
bool darkNear(const Image& image, int x, int y, bool vertical)
{
    for (int d = -2; d <= 1; ++d) {
        const int px = vertical ? x + d : x;
        const int py = vertical ? y : y + d;
        if (px >= 0 && py >= 0 && px < image.width && py < image.height && isDark(image.at(px, py))) {
            return true;
        }
    }
    return false;
}

TEST(Window, OpensUndecoratedAt1000By900TitledTessella)
{
    TessellaWindow window;
    EXPECT_EQ(window.x().title(), "Tessella");
    EXPECT_EQ(window.x().width(), 1000);
    EXPECT_EQ(window.x().height(), 900);
    EXPECT_TRUE(window.x().undecorated());
}

TEST(Window, FirstFramesShowSixteenColumnAndRowLinesOnWhite)
{
    TessellaWindow window;
    const Image frame = window.x().capture();
    ASSERT_EQ(frame.width, 1000);
    ASSERT_EQ(frame.height, 900);

    // Scan across the middle of the first cell row and down the middle of
    // the first cell column.
    const int scanY = 30;
    const int scanX = 80;
    for (int i = 0; i < 16; ++i) {
        EXPECT_TRUE(darkNear(frame, columnX(i), scanY, true)) << "column line " << i;
        EXPECT_TRUE(darkNear(frame, scanX, rowY(i), false)) << "row line " << i;
    }
    for (int i = 0; i < 15; ++i) {
        for (int d = 3; d <= 57; ++d) {
            EXPECT_TRUE(isWhite(frame.at(columnX(i) + d, scanY))) << "between columns " << i << " at +" << d;
            EXPECT_TRUE(isWhite(frame.at(scanX, rowY(i) + d))) << "between rows " << i << " at +" << d;
        }
    }
    // Outside the drawing square there is only white; nothing else is drawn.
    for (int x = 0; x < 47; ++x) {
        EXPECT_TRUE(isWhite(frame.at(x, 300)));
        EXPECT_TRUE(isWhite(frame.at(999 - x, 300)));
    }
    EXPECT_TRUE(isWhite(frame.at(500, 450))); // a cell centre
}

TEST(Window, CloseRequestEndsTheProcessWithStatusZero)
{
    TessellaWindow window;
    const auto status = window.close(5s);
    ASSERT_TRUE(status.has_value()) << "still running 5 s after the close request";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(window.stderrText(), "");
}

TEST(Window, WithoutADisplayItSaysWhyOnOneLineAndExitsWithOne)
{
    TemporaryFolder folder;
    const Process process = launch(tessellaBinary(), folder.path(), "");
    const auto status = waitForExit(process, 10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    const std::string errors = readFile(process.stderrPath);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
    EXPECT_NE(errors.find("tessella: "), std::string::npos) << errors;
}

} // namespace
} // namespace e2e
