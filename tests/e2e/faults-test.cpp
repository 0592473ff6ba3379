// Saving and loading going wrong under the real window: each failure is one
// line on stderr, the program keeps running, the drawing on screen stays as
// it was, and no file is left part-written.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <random>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files/drawing-text.h"
#include "files/export-text.h"
#include "tessella-window.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The upper-left half of the canvas, as the drawing file writes it.
const std::string HALF_LINE = "x ~1 y 1 x 1 y 1 x ~1 y ~1\n";
// A small triangle in the lower-right corner: a different picture.
const std::string CORNER_LINE = "x 0.5 y ~0.5 x 1 y ~0.5 x 1 y ~1\n";

std::size_t lineCount(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool showsHalf(const Image& f)
{
    return isBlack(f.at(200, 150)) && isBlack(f.at(80, 800)) && isBlack(f.at(900, 30)) && isWhite(f.at(800, 810));
}

bool showsCorner(const Image& f) { return isBlack(f.at(905, 700)) && isWhite(f.at(200, 150)); }

class Faults : public testing::Test {
protected:
    explicit Faults(WindowOptions options = {}) : window(std::move(options)) {}

    void SetUp() override
    {
        // Away from every grid point, so that no cursor square shows.
        window.x().movePointer(20, 20);
        loadOnScreen(HALF_LINE);
        ASSERT_TRUE(window.waitForFrame(showsHalf));
        before = window.x().capture();
    }

    std::string path(const std::string& name) const { return window.folder() + "/" + name; }
    std::string drawingPath() const { return path("fonts/lower-case-z.tsl"); }

    // Puts a drawing in the window through its own file and Ctrl+L.
    void loadOnScreen(const std::string& text)
    {
        writeText(drawingPath(), text);
        window.x().tapKey("l", true);
    }

    // Ctrl+L of a file of lines triangles and a last line that is not one,
    // then Ctrl+S about 20 ms later, while the load is still being read.
    void pressLoadThenSave(int lines) { pressOverAFailingLoad(lines, {"l", "s"}); }

    // The keys with Ctrl, about 20 ms apart, the first a Ctrl+L of a file of
    // lines triangles and a last line that is not one.
    void pressOverAFailingLoad(int lines, std::initializer_list<const char*> keys)
    {
        std::string text;
        for (int i = 0; i < lines; ++i) {
            text += CORNER_LINE;
        }
        writeText(drawingPath(), text + "not a triangle\n");
        XClient& x = window.x();
        x.setInputPause(std::chrono::milliseconds(5));
        x.pressKey("Control_L");
        for (const char* key : keys) {
            x.tapKey(key);
        }
        x.releaseKey("Control_L");
    }

    // Waits for the failure's line, then a little longer for any second one.
    std::string awaitOneLine()
    {
        EXPECT_TRUE(waitUntil([&] { return lineCount(window.stderrText()) >= 1; }, 10s));
        pause(300);
        const std::string errors = window.stderrText();
        EXPECT_EQ(lineCount(errors), 1u) << errors;
        return errors;
    }

    void expectStillRunningAndUnchanged()
    {
        EXPECT_TRUE(isRunning(window.process()));
        EXPECT_TRUE(window.x().capture().pixels == before.pixels) << "the drawing in the window changed";
    }

    std::vector<std::string> fontsNames()
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(path("fonts"))) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // Only the drawing file (and what the test put there) is in fonts: no
    // temporary file was left behind.
    void expectFontsHolds(const std::vector<std::string>& names) { EXPECT_EQ(fontsNames(), names); }

    TessellaWindow window;
    Image before;
};

TEST_F(Faults, ADrawingFileThatIsAFolderIsNeitherSavedNorLoaded)
{
    fs::remove(drawingPath());
    fs::create_directory(drawingPath());
    window.x().tapKey("s", true);
    std::string errors = awaitOneLine();
    EXPECT_EQ(errors, "tessella: cannot save fonts/lower-case-z.tsl: " + std::string(std::strerror(EISDIR)) + "\n");

    window.x().tapKey("l", true);
    EXPECT_TRUE(waitUntil([&] { return lineCount(window.stderrText()) == 2; }, 10s));
    errors = window.stderrText();
    EXPECT_EQ(errors.substr(errors.find('\n') + 1),
              "tessella: cannot load fonts/lower-case-z.tsl: " + std::string(std::strerror(EISDIR)) + "\n");
    EXPECT_TRUE(fs::is_directory(drawingPath()));
    EXPECT_TRUE(fs::is_empty(drawingPath()));
    expectFontsHolds({"lower-case-z.tsl"});
    expectStillRunningAndUnchanged();
}

// Random bytes from a letter no line may start with: line 1 is invalid, and
// the program reads no further than that, so it does not grow by the file.
TEST_F(Faults, AHundredMegabytesOfGarbageAreRefusedAtTheFirstLine)
{
    const std::optional<MemoryUse> memoryBefore = memoryUse(window.process());
    {
        std::ofstream out(drawingPath(), std::ios::binary | std::ios::trunc);
        out << 'q';
        std::mt19937_64 random(5);
        std::vector<std::uint64_t> block(1 << 17);
        for (int i = 0; i < 100; ++i) {
            for (std::uint64_t& word : block) {
                word = random();
            }
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    const auto size = fs::file_size(drawingPath());
    window.x().tapKey("l", true);
    EXPECT_EQ(awaitOneLine(), "tessella: cannot load fonts/lower-case-z.tsl: line 1 is not a valid triangle\n");
    EXPECT_EQ(fs::file_size(drawingPath()), size);
    const std::optional<MemoryUse> memoryAfter = memoryUse(window.process());
    if (memoryBefore && memoryAfter) {
        EXPECT_LT(memoryAfter->peakResidentKb - memoryBefore->peakResidentKb, 50 * 1024);
    }
    expectStillRunningAndUnchanged();
}

// A line of ten megabytes is judged, not refused for its length: garbage at
// its end makes it invalid, and the same line made valid loads.
TEST_F(Faults, ATenMegabyteLineIsJudgedWhole)
{
    const std::string blanks(10 * 1024 * 1024, ' ');
    writeText(drawingPath(), "x 0.5 y ~0.5 x 1 y ~0.5" + blanks + "x 1 y ~1 q\n");
    window.x().tapKey("l", true);
    EXPECT_EQ(awaitOneLine(), "tessella: cannot load fonts/lower-case-z.tsl: line 1 is not a valid triangle\n");
    expectStillRunningAndUnchanged();

    loadOnScreen("x 0.5 y ~0.5 x 1 y ~0.5" + blanks + "x 1 y ~1\n");
    EXPECT_TRUE(window.waitForFrame(showsCorner));
    EXPECT_EQ(lineCount(window.stderrText()), 1u);
}

TEST_F(Faults, ADrawingFileRemovedBetweenSaveAndLoadLeavesTheDrawing)
{
    // The file holds the drawing already; only a new inode tells the save is done.
    const ino_t before = inodeOf(drawingPath());
    window.x().tapKey("s", true);
    ASSERT_TRUE(waitUntil([&] { return inodeOf(drawingPath()) != before; }, 10s));
    EXPECT_EQ(readFile(drawingPath()), HALF_LINE);
    fs::remove(drawingPath());
    window.x().tapKey("l", true);
    EXPECT_EQ(awaitOneLine(),
              "tessella: cannot load fonts/lower-case-z.tsl: " + std::string(std::strerror(ENOENT)) + "\n");
    EXPECT_FALSE(fs::exists(drawingPath()));
    expectStillRunningAndUnchanged();
}

// A file whose size reads 0 is read to its end: a link to /proc/self/status
// is refused at its first line, not taken for an empty drawing.
TEST_F(Faults, ALinkToAFileOfSizeZeroIsReadWholeAndRefused)
{
    fs::remove(drawingPath());
    fs::create_symlink("/proc/self/status", drawingPath());
    window.x().tapKey("l", true);
    EXPECT_EQ(awaitOneLine(), "tessella: cannot load fonts/lower-case-z.tsl: line 1 is not a valid triangle\n");
    expectStillRunningAndUnchanged();
}

// What a save killed before its rename left in fonts/ goes with the next
// save; the files of a writer still running (it holds their lock; this test
// stands in for it), and any other file, stay.
TEST_F(Faults, ASaveRemovesWhatAKilledSaveLeftAndNothingElse)
{
    const pid_t dead = ::fork();
    if (dead == 0) {
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string leftover = ".lower-case-z.tsl.tmp-" + std::to_string(dead) + "-3-12345";
    const std::string running = ".lower-case-z.tsl.tmp-" + std::to_string(::getpid()) + "-0-1";
    writeText(path("fonts/" + leftover), "x 0.5 y");
    writeText(path("fonts/" + running), "x 0.5 y");
    const int lock = ::open(path("fonts/" + running).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    writeText(path("fonts/notes.txt"), "mine\n");
    writeText(drawingPath(), CORNER_LINE);
    window.x().tapKey("s", true);
    ASSERT_TRUE(waitUntil([&] { return readFile(drawingPath()) == HALF_LINE; }, 10s));
    // Leftovers go right after the rename, so the new file can be seen first.
    const std::vector<std::string> kept{running, "lower-case-z.tsl", "notes.txt"};
    waitUntil([&] { return fontsNames() == kept; }, 10s);
    expectFontsHolds(kept);
    ::close(lock);
    EXPECT_EQ(readFile(path("fonts/notes.txt")), "mine\n");
    EXPECT_EQ(window.stderrText(), "");
    expectStillRunningAndUnchanged();
}

// A save asked for while a load is read waits for its answer; a load that
// fails at its last line still answers, and the save writes the drawing that
// stayed over the file that failed.
TEST_F(Faults, ASaveHeldBehindAFailingLoadWritesTheDrawingThatStayed)
{
    pressLoadThenSave(200'000);
    EXPECT_TRUE(waitUntil([&] { return readFile(drawingPath()) == HALF_LINE; }, 60s));
    EXPECT_EQ(awaitOneLine(), "tessella: cannot load fonts/lower-case-z.tsl: line 200001 is not a valid triangle\n");
    expectFontsHolds({"lower-case-z.tsl"});
    expectStillRunningAndUnchanged();
}

// The same, with the window closed right after the keys: a file long enough
// that its load's answer comes after the close, and the save held behind it
// is still written.
TEST_F(Faults, ASaveHeldBehindAFailingLoadIsWrittenWhenTheWindowClosesAtOnce)
{
    pressLoadThenSave(2'000'000);
    EXPECT_EQ(window.close(60s), 0);
    EXPECT_TRUE(readFile(drawingPath()) == HALF_LINE) << "the file that failed to load is still there";
    expectFontsHolds({"lower-case-z.tsl"});
}

bool showsNoMarker(const Image& f)
{
    return std::none_of(f.pixels.begin(), f.pixels.end(), [](Rgb pixel) { return isRed(pixel) || isBlue(pixel); });
}

// Ctrl+L, Ctrl+S, Ctrl+L while the first load is read are served in that
// order: the first load fails, the save writes the drawing that stayed, and
// the second load reads that back, which takes the pending corner away.
TEST_F(Faults, LoadSaveLoadAreServedInTheOrderPressed)
{
    Cursor cursor(window.x());
    cursor.pickAt(14, 14);
    const auto pendingCorner = [](const Image& f) {
        return showsHalf(f) && isBlue(f.at(890, 840)) && isBlue(f.at(887, 843));
    };
    ASSERT_TRUE(window.waitForFrame(pendingCorner));
    pressOverAFailingLoad(2'000'000, {"l", "s", "l"});
    EXPECT_TRUE(waitUntil([&] { return readFile(drawingPath()) == HALF_LINE; }, 60s));
    EXPECT_TRUE(window.waitForFrame([](const Image& f) { return showsHalf(f) && showsNoMarker(f); }, 10s))
        << "the second load did not read what the save wrote";
    EXPECT_EQ(awaitOneLine(), "tessella: cannot load fonts/lower-case-z.tsl: line 2000001 is not a valid triangle\n");
    EXPECT_EQ(readFile(drawingPath()), HALF_LINE);
    expectFontsHolds({"lower-case-z.tsl"});
    EXPECT_TRUE(isRunning(window.process()));
}

// The same keys and an export, with the window closed right after them: the
// second load, held past the close behind the save, is still served, and the
// export held behind it waits for its answer, before the program ends.
TEST_F(Faults, LoadSaveLoadExportAreAllServedWhenTheWindowClosesAtOnce)
{
    pressOverAFailingLoad(2'000'000, {"l", "s", "l", "e"});
    EXPECT_EQ(window.close(60s), 0);
    EXPECT_EQ(readFile(drawingPath()), HALF_LINE);
    EXPECT_EQ(readFile(path("fonts/lower-case-z.sml")), exportText(std::get<TriangleList>(readDrawingText(HALF_LINE))));
    EXPECT_EQ(window.stderrText(),
              "tessella: cannot load fonts/lower-case-z.tsl: line 2000001 is not a valid triangle\n");
    expectFontsHolds({"lower-case-z.sml", "lower-case-z.tsl"});
}

// As root, permission bits do not stop a write, so the place is made
// unwritable by its shape: "fonts" is a plain file, not a folder.
TEST_F(Faults, ASaveWhereFontsIsAFileChangesNothing)
{
    fs::remove_all(path("fonts"));
    writeText(path("fonts"), "not a folder\n");
    window.x().tapKey("s", true);
    EXPECT_EQ(awaitOneLine(),
              "tessella: cannot save fonts/lower-case-z.tsl: " + std::string(std::strerror(ENOTDIR)) + "\n");
    window.x().tapKey("e", true);
    EXPECT_TRUE(waitUntil([&] { return lineCount(window.stderrText()) == 2; }, 10s));
    EXPECT_NE(window.stderrText().find("cannot export fonts/lower-case-z.sml: "), std::string::npos);
    EXPECT_EQ(readFile(path("fonts")), "not a folder\n");
    expectStillRunningAndUnchanged();
}

// A triangle drawn by hand, not yet saved.
void drawTriangle(TessellaWindow& window)
{
    XClient& x = window.x();
    x.movePointer(20, 20);
    Cursor cursor(x);
    cursor.pickAt(2, 2);
    cursor.pickAt(2, 8);
    cursor.pickAt(8, 2);
    ASSERT_TRUE(window.waitForFrame([](const Image& f) { return isBlack(f.at(200, 150)); }));
}

// The editor still saves what was drawn, and ends as usual, having said nothing.
void expectSavesAndEndsCleanly(TessellaWindow& window)
{
    const std::string drawingPath = window.folder() + "/fonts/lower-case-z.tsl";
    window.x().tapKey("s", true);
    EXPECT_TRUE(waitUntil([&] { return lineCount(readFile(drawingPath)) == 1; }, 10s)) << window.stderrText();
    EXPECT_EQ(window.close(), 0);
    EXPECT_EQ(window.stderrText(), "");
}

// Any client can send the window a drag that names a source window which
// does not exist: GLFW's answers to it then fail with BadWindow. Such a
// failure is about another client's window, so the editor goes on, the
// drawing it holds is still saved, and it ends as usual. Sources outside the
// editor's share of ids and inside it (where no resource is, or one of its
// own that is no window) alike.
TEST(ForgedDrags, ADragFromAWindowThatDoesNotExistLeavesTheEditorRunningAndSaving)
{
    TessellaWindow window;
    XClient& x = window.x();
    drawTriangle(window);

    const struct {
        const char* what;
        unsigned long source;
    } sources[] = {
        {"a gone window of another client", x.goneWindowOfThisClient()},
        {"an unused id of the editor's share", x.unusedIdOfTheWindowsClient()},
        {"no window at all", 0},
        {"the editor's own window", x.windowId()},
    };
    for (const auto& source : sources) {
        x.sendDragFrom(source.source);
        pause(300);
        EXPECT_TRUE(isRunning(window.process())) << source.what << "; stderr: " << window.stderrText();
    }
    expectSavesAndEndsCleanly(window);
}

// Xlib reads every waiting event before GLFW handles the first, so no list
// of the ids that events named can hold a burst's: 200 drags from unused ids
// of the editor's own share, each answered.
TEST(ForgedDrags, ABurstOfDragsFromIdsOfTheEditorsShareLeavesTheEditorRunningAndSaving)
{
    TessellaWindow window;
    XClient& x = window.x();
    drawTriangle(window);
    std::vector<unsigned long> sources;
    for (unsigned long i = 0; i < 200; ++i) {
        sources.push_back(x.unusedIdOfTheWindowsClient() - i);
    }
    x.sendDragsInOneBurst(sources);
    pause(500);
    EXPECT_TRUE(isRunning(window.process())) << window.stderrText();
    expectSavesAndEndsCleanly(window);
}

// GLFW took a type list for atoms whatever its format, and read past the
// end of one of bytes.
TEST(ForgedDrags, ADragWhoseTypeListIsOfBytesLeavesTheEditorRunningAndSaving)
{
    TessellaWindow window;
    drawTriangle(window);
    window.x().sendDragWithTypeListOfBytes(4'000'000);
    pause(500);
    EXPECT_TRUE(isRunning(window.process())) << window.stderrText();
    expectSavesAndEndsCleanly(window);
}

// Selection events any client can forge, each naming an atom that does not
// exist (GLFW would write or read that property, and fail with BadAtom), and
// a request for the clipboard's text, which the editor never had (GLFW
// would crash on it).
TEST(ForgedSelections, RequestsAndDropsNamingAtomsThatDoNotExistLeaveTheEditorRunningAndSaving)
{
    TessellaWindow window;
    XClient& x = window.x();
    drawTriangle(window);
    const unsigned long noAtom = 0x1ffffff0;
    const unsigned long primary = 1; // an atom every server has
    const struct {
        const char* what;
        std::function<void()> send;
    } cases[] = {
        {"the targets into no atom", [&] { x.sendSelectionRequest("TARGETS", noAtom); }},
        {"a check for saving into no atom", [&] { x.sendSelectionRequest("SAVE_TARGETS", noAtom); }},
        {"several targets listed in no atom", [&] { x.sendSelectionRequest("MULTIPLE", noAtom); }},
        {"the text", [&] { x.sendSelectionRequest("UTF8_STRING", primary); }},
        {"a drop's data as no atom", [&] { x.sendDroppedData(noAtom); }},
        {"a drop's data as the window's number", [&] { x.sendDroppedData(x.windowId()); }},
    };
    for (const auto& c : cases) {
        c.send();
        pause(300);
        EXPECT_TRUE(isRunning(window.process())) << c.what << "; stderr: " << window.stderrText();
    }
    expectSavesAndEndsCleanly(window);
}

// A file-size limit stands in for a full disk: the program ignores SIGXFSZ
// itself, so the write past the limit fails with EFBIG instead of killing it.
constexpr std::uint64_t SIZE_LIMIT = 32 * 1024;

class FullPlace : public Faults {
protected:
    FullPlace()
        : Faults(WindowOptions{.createFontsFolder = true,
                               .environment = {},
                               .setup = ProcessSetup{{ResourceLimit{RLIMIT_FSIZE, SIZE_LIMIT}}, {}}})
    {}
};

TEST_F(FullPlace, ASaveTooLargeForThePlaceKeepsTheOldFile)
{
    // A picture of its own, drawn by enough triangles to pass the limit.
    std::string big;
    while (big.size() <= 2 * SIZE_LIMIT) {
        big += CORNER_LINE;
    }
    loadOnScreen(big);
    ASSERT_TRUE(window.waitForFrame(showsCorner));
    before = window.x().capture();

    const std::string old = HALF_LINE;
    writeText(drawingPath(), old);
    window.x().tapKey("s", true);
    EXPECT_EQ(awaitOneLine(),
              "tessella: cannot save fonts/lower-case-z.tsl: " + std::string(std::strerror(EFBIG)) + "\n");
    EXPECT_EQ(readFile(drawingPath()), old);
    expectFontsHolds({"lower-case-z.tsl"});
    expectStillRunningAndUnchanged();

    // A drawing within the limit is still saved.
    loadOnScreen(HALF_LINE);
    ASSERT_TRUE(window.waitForFrame(showsHalf));
    writeText(drawingPath(), CORNER_LINE);
    window.x().tapKey("s", true);
    EXPECT_TRUE(waitUntil([&] { return readFile(drawingPath()) == HALF_LINE; }, 10s));
    EXPECT_EQ(lineCount(window.stderrText()), 1u);
}

} // namespace
} // namespace e2e
