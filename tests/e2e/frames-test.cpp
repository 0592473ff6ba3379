// Every frame shows a whole picture: after a key that changes a drawing of
// a few hundred large triangles, the frames read back as fast as they come
// show the picture before or the one after, never a part of the new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "files/drawing-file.h"
#include "tessella-window.h"
#include "test-drawings.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Markers are red or blue and their edges blends of those: coloured. The
// markers of the frames during a redraw are already the new ones, so only
// grey pixels (white, black and the greys between) are compared.
bool grey(Rgb p) { return p.r == p.g && p.g == p.b; }

int differingGreys(const Image& a, const Image& b, const Image& c)
{
    int count = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        if (grey(a.pixels[i]) && grey(b.pixels[i]) && grey(c.pixels[i]) && a.pixels[i] != b.pixels[i]) {
            ++count;
        }
    }
    return count;
}

struct Shot {
    std::chrono::milliseconds at;
    Image frame;
};

// Frames read back for the given time after act.
std::vector<Shot> framesAfter(XClient& x, const std::function<void()>& act, std::chrono::milliseconds span)
{
    std::vector<Shot> shots;
    const auto start = Clock::now();
    act();
    while (Clock::now() - start < span) {
        Image frame = x.capture();
        shots.push_back(
            {std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start), std::move(frame)});
    }
    return shots;
}

// The frame once it has not changed for half a second, with the program at
// rest: under load, one frame of a redraw can take longer than that.
Image settled(TessellaWindow& window) { return window.frameAtRest().frame; }

// A redraw that takes longer than a quarter second may show its progress;
// frames up to this long after the key must be whole either way.
constexpr std::chrono::milliseconds WHOLE_FOR{200};
constexpr int TOLERATED_PIXELS = 100;

TEST(Frames, AfterGCtrlZAndCtrlLOfLargeTrianglesEachFrameShowsThePictureBeforeOrAfter)
{
    TessellaWindow window;
    XClient& x = window.x();
    x.movePointer(990, 5);
    const std::string path = window.folder() + "/fonts/lower-case-z.tsl";
    ASSERT_FALSE(writeDrawingFile(path, wellShapedDrawing(300, 0, 1)).has_value());
    x.tapKey("l", true);
    ASSERT_TRUE(window.waitForFrame([](const Image& f) {
        return std::count_if(f.pixels.begin(), f.pixels.end(), [](Rgb p) { return isBlack(p); }) > 100000;
    }));
    // A triangle completed with the keyboard, for Ctrl+Z to take back.
    Cursor cursor(x);
    cursor.pickAt(0, 0);
    cursor.pickAt(0, 3);
    cursor.pickAt(3, 0);

    struct Step {
        const char* name;
        std::function<void()> act;
        bool changesGreys; // the triangle taken back may lie on black already
    };
    const std::vector<Step> steps{
        {"G", [&] { x.tapKey("g"); }, true},
        {"Ctrl+Z", [&] { x.tapKey("z", true); }, false},
        {"G again", [&] { x.tapKey("g"); }, true},
        {"Ctrl+L of another drawing", [&] { x.tapKey("l", true); }, true},
    };
    for (const Step& step : steps) {
        if (&step == &steps.back()) {
            ASSERT_FALSE(writeDrawingFile(path, wellShapedDrawing(300, 0, 2)).has_value());
        }
        const Image before = settled(window);
        const std::vector<Shot> shots = framesAfter(x, step.act, 600ms);
        const Image after = settled(window);
        if (step.changesGreys) {
            EXPECT_GT(differingGreys(before, after, after), 1000) << step.name << ": the picture did not change";
        }
        int early = 0;
        for (const Shot& shot : shots) {
            if (shot.at > WHOLE_FOR) {
                break;
            }
            ++early;
            const int fromBefore = differingGreys(shot.frame, before, after);
            const int fromAfter = differingGreys(shot.frame, after, before);
            EXPECT_TRUE(fromBefore <= TOLERATED_PIXELS || fromAfter <= TOLERATED_PIXELS)
                << step.name << ", " << shot.at.count() << " ms after the key: " << fromBefore
                << " pixels away from the picture before, " << fromAfter << " from the one after";
        }
        EXPECT_GT(early, 0) << step.name;
    }
    EXPECT_EQ(window.close(), 0);
}

} // namespace
} // namespace e2e
