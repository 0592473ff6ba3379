// Long redraws in the real window: what it shows only moves forward, and
// pictures of a size the window has left give their memory back.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "files/drawing-file.h"
#include "tessella-window.h"
#include "test-drawings.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// count triangles in 14 bands, one per column of cells from the left, each
// band the halves of its cells over and over; the file lists them band by
// band, so a redraw fills one band after the other.
TriangleList bandedDrawing(int count)
{
    constexpr int BANDS = 14;
    TriangleList triangles;
    for (int band = BANDS - 1; band >= 0; --band) {
        const int inBand = count / BANDS + (band < count % BANDS ? 1 : 0);
        for (int i = 0; i < inBand; ++i) {
            const int row = (i / 2) % 15;
            const Point topLeft = gridPointUnits(row, band);
            const Point topRight = gridPointUnits(row, band + 1);
            const Point bottomLeft = gridPointUnits(row + 1, band);
            const Point bottomRight = gridPointUnits(row + 1, band + 1);
            triangles = triangles.pushFront(i % 2 == 0 ? Triangle{topLeft, topRight, bottomLeft}
                                                       : Triangle{topRight, bottomRight, bottomLeft});
        }
    }
    return triangles;
}

// The frame once it has not changed for a while with the program at rest.
Image atRest(TessellaWindow& window, std::chrono::milliseconds timeout = 120s)
{
    TessellaWindow::Rested rest = window.frameAtRest(500ms, timeout);
    EXPECT_TRUE(rest.rested) << "the program did not come to rest";
    return std::move(rest.frame);
}

bool grey(Rgb p) { return p.r == p.g && p.g == p.b; }

double blackShare(const Image& image)
{
    const auto black = std::count_if(image.pixels.begin(), image.pixels.end(), [](Rgb p) { return isBlack(p); });
    return static_cast<double>(black) / static_cast<double>(std::max<std::size_t>(image.pixels.size(), 1));
}

// Grey pixels that differ between two frames; markers are coloured.
int differingGreys(const Image& a, const Image& b)
{
    int count = 0;
    for (std::size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
        if (grey(a.pixels[i]) && grey(b.pixels[i]) && a.pixels[i] != b.pixels[i]) {
            ++count;
        }
    }
    return count;
}

constexpr int SAME_PICTURE_PIXELS = 200;

// G hides the grid of a drawing that takes seconds to draw, and Ctrl+Z takes
// the newest triangle back while that redraw runs. Each shot shows the
// picture before, progress, or the picture after; the picture before never
// comes back once left, and progress only grows, since every redraw here
// draws the same bands in the same order.
TEST(Redraw, ShotsDuringAReplacedRedrawNeverStepBack)
{
    TessellaWindow window;
    XClient& x = window.x();
    x.movePointer(990, 5);
    ASSERT_FALSE(writeDrawingFile(window.folder() + "/fonts/lower-case-z.tsl", bandedDrawing(1000000)).has_value());
    x.tapKey("l", true);
    ASSERT_TRUE(window.waitForFrame([](const Image& f) { return blackShare(f) > 0.3; }, 60s));
    atRest(window);
    // A triangle in the last band's column for Ctrl+Z to take back.
    Cursor cursor(x);
    cursor.pickAt(0, 13);
    cursor.pickAt(0, 14);
    cursor.pickAt(1, 13);
    const Image before = atRest(window);

    std::vector<Image> shots;
    const auto start = Clock::now();
    x.tapKey("g");
    bool undone = false;
    while (Clock::now() - start < 6s) {
        if (!undone && Clock::now() - start > 1200ms) {
            x.tapKey("z", true);
            undone = true;
        }
        shots.push_back(x.capture());
        pause(85);
    }
    const Image after = atRest(window);
    ASSERT_GT(differingGreys(before, after), 1000) << "G changed nothing";

    bool left = false;
    std::optional<double> progress;
    int progressShots = 0;
    for (std::size_t i = 0; i < shots.size(); ++i) {
        const Image& shot = shots[i];
        const bool isBefore = differingGreys(shot, before) <= SAME_PICTURE_PIXELS;
        const bool isAfter = differingGreys(shot, after) <= SAME_PICTURE_PIXELS;
        if (isBefore && !isAfter) {
            EXPECT_FALSE(left) << "shot " << i << " shows the picture before G again";
            continue;
        }
        left = true;
        if (isAfter) {
            progress = 1.0;
            continue;
        }
        ++progressShots;
        const double share = blackShare(shot);
        EXPECT_GE(share, progress.value_or(0.0) - 0.002) << "shot " << i << " shows less of the drawing (" << share
                                                         << " black) than one before it (" << *progress << ")";
        progress = std::max(progress.value_or(0.0), share);
    }
    EXPECT_GT(progressShots, 0) << "no progress was shown: the redraw was too short to test";
    EXPECT_EQ(window.close(), 0);
}

// A resize to a huge size and back while the redraw at the huge size still
// runs, at three points of it: the pictures of that size, a gigabyte and
// more, and the window's own buffers there are freed once the program rests.
// The software renderer may still hold one picture of the old size in a
// batch of its own under load, so one launch of the three may keep it.
TEST(Redraw, AResizeBackDuringAHugeRedrawGivesItsMemoryBack)
{
    int kept = 0;
    std::string figures;
    for (const int wait : {1000, 2500, 4000}) {
        TessellaWindow window;
        XClient& x = window.x();
        x.movePointer(990, 5);
        ASSERT_FALSE(writeDrawingFile(window.folder() + "/fonts/lower-case-z.tsl", spreadDrawing(300, 3)).has_value());
        x.tapKey("l", true);
        ASSERT_TRUE(window.waitForFrame([](const Image& f) { return blackShare(f) > 0.3; }, 30s));
        atRest(window);
        const std::optional<MemoryUse> rest = memoryUse(window.process());
        ASSERT_TRUE(rest.has_value());
        x.resize(8000, 8000);
        pause(wait);
        x.resize(1000, 900);
        atRest(window);
        const std::optional<MemoryUse> back = memoryUse(window.process());
        ASSERT_TRUE(back.has_value());
        kept += back->residentKb - rest->residentKb > 600 * 1024 ? 1 : 0;
        figures += " back after " + std::to_string(wait) + " ms: " + std::to_string(rest->residentKb / 1024) +
                   " MB before, " + std::to_string(back->residentKb / 1024) + " MB after;";
        EXPECT_EQ(window.close(), 0);
    }
    EXPECT_LE(kept, 1) << figures;
}

} // namespace
} // namespace e2e
