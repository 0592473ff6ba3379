// Saving, loading and exporting from the real window.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "editor/picking.h"
#include "files/drawing-text.h"
#include "files/export-text.h"
#include "tessella-window.h"
#include "tests/files/rename-watch.h"

namespace e2e {
namespace {

bool blackAt(const Image& f, int x, int y)
{
    for (int d = -3; d <= 3; ++d) {
        if (!isBlack(f.at(x + d, y)) || !isBlack(f.at(x, y + d))) {
            return false;
        }
    }
    return true;
}

class Files : public testing::Test {
protected:
    void SetUp() override { window.x().movePointer(20, 20); }

    // Taps the arrows from the origin to (row, column), picks, and goes back.
    void pickAt(int row, int column)
    {
        XClient& x = window.x();
        for (int i = 0; i < row; ++i) {
            x.tapKey("Down");
        }
        for (int i = 0; i < column; ++i) {
            x.tapKey("Right");
        }
        x.tapKey("Return");
        for (int i = 0; i < row; ++i) {
            x.tapKey("Up");
        }
        for (int i = 0; i < column; ++i) {
            x.tapKey("Left");
        }
    }

    std::string path(const std::string& name) const { return window.folder() + "/fonts/" + name; }

    bool waitForFile(const std::string& file, const std::string& expected)
    {
        return waitUntil([&] { return readFile(file) == expected; }, 5s);
    }

    TessellaWindow window;
};

// Grid point (5, 10) at 1000 x 900 is the point (1/3, 1/3) in float.
const std::string THIRD = "0.333333343267";

TEST_F(Files, CtrlSSavesNewestFirstAndCtrlEExports)
{
    pickAt(0, 0);
    pickAt(5, 10);
    pickAt(15, 0);
    pickAt(0, 15);
    pickAt(15, 15);
    pickAt(5, 10);
    window.x().tapKey("s", true);
    const std::string expected =
        "x 1 y 1 x 1 y ~1 x " + THIRD + " y " + THIRD + "\n" + "x ~1 y 1 x " + THIRD + " y " + THIRD + " x ~1 y ~1\n";
    EXPECT_TRUE(waitForFile(path("lower-case-z.tsl"), expected)) << readFile(path("lower-case-z.tsl"));

    window.x().tapKey("e", true);
    const float third = 1.0f / 3.0f;
    const TriangleList drawing{Triangle{{1, 1}, {1, -1}, {third, third}}, Triangle{{-1, 1}, {third, third}, {-1, -1}}};
    EXPECT_TRUE(waitForFile(path("lower-case-z.sml"), exportText(drawing))) << readFile(path("lower-case-z.sml"));
    EXPECT_EQ(window.stderrText(), "");
}

// Corners are grid points at every window size, odd sides and a window of a
// few pixels included: the same picks save the same line.
TEST_F(Files, CornersSaveTheSameAtEveryWindowSize)
{
    struct Size {
        int width, height;
    };
    window.x().setInputPause(std::chrono::milliseconds(5));
    for (const Size size : {Size{1000, 899}, Size{999, 1000}, Size{3, 3}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        window.x().resize(size.width, size.height);
        ASSERT_TRUE(
            waitUntil([&] { return window.x().width() == size.width && window.x().height() == size.height; }, 5s));
        pickAt(0, 0);
        pickAt(0, 15);
        pickAt(15, 15);
        window.x().tapKey("s", true);
        EXPECT_TRUE(waitForFile(path("lower-case-z.tsl"), "x ~1 y 1 x 1 y 1 x 1 y ~1\n"))
            << readFile(path("lower-case-z.tsl"));
        window.x().tapKey("z", true); // back to an empty drawing for the next size
        window.x().tapKey("z", true);
        window.x().tapKey("z", true);
    }
}

TEST_F(Files, CtrlLLoadsAHandWrittenDrawingIntoTheWindow)
{
    // The upper-left half of the canvas, written loosely.
    writeText(path("lower-case-z.tsl"), "x -1 y 1\tx 1 y 1   x -1 y -1\r\n");
    window.x().tapKey("l", true);
    EXPECT_TRUE(window.waitForFrame([](const Image& f) {
        return blackAt(f, 200, 150) && blackAt(f, 80, 800) && blackAt(f, 900, 30) && isWhite(f.at(800, 810));
    }));
}

TEST_F(Files, AnInvalidDrawingFileChangesNothingAndSaysWhichLine)
{
    pickAt(2, 2);
    pickAt(2, 8);
    pickAt(8, 2);
    ASSERT_TRUE(window.waitForFrame([](const Image& f) { return blackAt(f, 200, 150); }));
    writeText(path("lower-case-z.tsl"), "x 1 y 1 x 1 y ~1 x 0 y 0\nX 1 y 1 x 1 y ~1 x 0 y 0\n");
    window.x().tapKey("l", true);
    ASSERT_TRUE(waitUntil([&] { return !window.stderrText().empty(); }, 5s));
    const std::string errors = window.stderrText();
    EXPECT_NE(errors.find("lower-case-z.tsl"), std::string::npos) << errors;
    EXPECT_NE(errors.find('2'), std::string::npos) << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
    const Image frame = window.x().capture();
    EXPECT_TRUE(blackAt(frame, 200, 150));
    EXPECT_TRUE(isWhite(frame.at(800, 810)));
}

TEST_F(Files, ASaveJustBeforeTheCloseRequestIsStillWritten)
{
    pickAt(0, 0);
    pickAt(0, 0);
    pickAt(0, 0);
    window.x().tapKey("s", true);
    window.x().requestClose();
    const auto status = window.close(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(readFile(path("lower-case-z.tsl")), "x ~1 y 1 x ~1 y 1 x ~1 y 1\n");
}

// Fifty Ctrl+S of a large drawing with a triangle added halfway, then a
// close: only the newest save of a run is written, so the file is replaced a
// few times at most rather than fifty and the close waits for about one
// save, and the file holds the drawing as it was at the last Ctrl+S.
TEST_F(Files, FiftyCtrlSOfALargeDrawingThenACloseWriteTheNewestOnly)
{
    const std::string file = path("lower-case-z.tsl");
    const std::string drawing = canvasCoveringDrawing(200'000);
    writeText(file, drawing);
    window.x().tapKey("l", true);
    ASSERT_TRUE(
        window.waitForFrame([](const Image& f) { return isBlack(f.at(200, 150)) && isBlack(f.at(900, 800)); }, 60s));
    RenameWatch renamed(window.folder() + "/fonts");
    XClient& x = window.x();
    x.setInputPause(std::chrono::milliseconds(2));
    auto pressCtrlS = [&] {
        x.pressKey("Control_L");
        for (int i = 0; i < 25; ++i) {
            x.tapKey("s");
        }
        x.releaseKey("Control_L");
    };
    pressCtrlS();
    pickAt(0, 0);
    pickAt(0, 0);
    pickAt(0, 0);
    pressCtrlS();
    const auto status = window.close(120s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_LE(renamed.startingWith(".lower-case-z.tsl.tmp-"), 10);
    const std::string saved = readFile(file);
    EXPECT_EQ(saved.size(), drawing.size() + 27);
    EXPECT_TRUE(saved == "x ~1 y 1 x ~1 y 1 x ~1 y 1\n" + drawing) << "the file is not the drawing at the last Ctrl+S";
    EXPECT_EQ(window.stderrText(), "");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(window.folder() + "/fonts")) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"lower-case-z.tsl"});
}

// 200,000 triangles, about 20 MB of drawing file: long enough to load that
// keys pressed right after Ctrl+L arrive while the load is still going on.
// Each is one grid point three times, so the frames stay cheap to draw.
TriangleList largeDrawing()
{
    TriangleList triangles;
    for (int i = 0; i < 200'000; ++i) {
        const Point p = gridPointToSquare(i % GRID_POINTS, (i / GRID_POINTS) % GRID_POINTS);
        triangles = triangles.pushFront(Triangle{p, p, p});
    }
    return triangles;
}

class WhileLoading : public Files {
protected:
    void SetUp() override
    {
        Files::SetUp();
        text = drawingText(drawing);
        writeText(path("lower-case-z.tsl"), text);
        // Ctrl held, L and then the second key about 20 ms apart.
        window.x().setInputPause(std::chrono::milliseconds(5));
    }

    void pressWhileLoading(const std::string& second)
    {
        XClient& x = window.x();
        x.pressKey("Control_L");
        x.tapKey("l");
        x.tapKey(second);
        x.releaseKey("Control_L");
    }

    const TriangleList drawing = largeDrawing();
    std::string text;
};

// The save is held until the load has answered, so it writes back what was
// loaded instead of the empty drawing from before.
TEST_F(WhileLoading, CtrlSRightAfterCtrlLWritesTheLoadedDrawingBack)
{
    const std::string file = path("lower-case-z.tsl");
    const ino_t before = inodeOf(file);
    pressWhileLoading("s");
    // The save replaces the file by a new one.
    ASSERT_TRUE(waitUntil([&] { return inodeOf(file) != before && inodeOf(file) != 0; }, 60s));
    EXPECT_TRUE(readFile(file) == text) << "the saved file differs from the loaded one";
    EXPECT_EQ(window.stderrText(), "");
}

TEST_F(WhileLoading, CtrlERightAfterCtrlLExportsTheLoadedDrawing)
{
    const std::string file = path("lower-case-z.sml");
    pressWhileLoading("e");
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(file); }, 60s));
    EXPECT_TRUE(readFile(file) == exportText(drawing)) << "the export is not that of the loaded drawing";
    EXPECT_EQ(window.stderrText(), "");
}

class WithoutFontsFolder : public testing::Test {
protected:
    TessellaWindow window{WindowOptions{.createFontsFolder = false}};
};

// Each failure says that the folder is missing and where it was looked for.
TEST_F(WithoutFontsFolder, SavingWritesNothingSaysWhyAndKeepsRunning)
{
    window.x().tapKey("s", true);
    window.x().tapKey("e", true);
    window.x().tapKey("l", true);
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string errors = window.stderrText();
            return std::count(errors.begin(), errors.end(), '\n') == 3;
        },
        5s));
    const std::string missing = ": there is no folder fonts in " +
                                std::filesystem::canonical(window.folder()).string() + " (Tessella never creates it)\n";
    EXPECT_EQ(window.stderrText(), "tessella: cannot save fonts/lower-case-z.tsl" + missing +
                                       "tessella: cannot export fonts/lower-case-z.sml" + missing +
                                       "tessella: cannot load fonts/lower-case-z.tsl" + missing);
    EXPECT_FALSE(std::filesystem::exists(window.folder() + "/fonts"));
    EXPECT_TRUE(isRunning(window.process()));
    // Still editing: the cursor moves.
    window.x().tapKey("Right");
    EXPECT_TRUE(window.waitForFrame([](const Image& f) { return isRed(f.at(110, 3)); }));
    const auto status = window.close();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

} // namespace
} // namespace e2e
