/*
 * Drives saving, exporting and loading of drawings against real files, each test in a temporary
 * folder of its own. What lands on disk is compared with fixture files or with the texts made in
 * memory, and what the reader returns with the drawing, line number or file error expected. Some
 * files are far longer than one piece, so that the joins between pieces are covered too.
 */
#include "files/drawing-file.h"

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "drawings.h"
#include "files/drawing-text.h"
#include "files/export-text.h"
#include "test-support.h"

using testsupport::bitsOf;
using testsupport::fixture;
using testsupport::slurp;
using testsupport::spit;
using testsupport::TempFolder;

namespace {

constexpr std::size_t HUNDRED_MB = 100 * 1024 * 1024;

// Bytes this process has read through read(2) so far, or nothing where the
// kernel does not count them.
std::optional<std::size_t> bytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::size_t value = 0;
    // Each line of the file is a name with its colon and a number, so the pairs stay in step.
    // Without the file the first extraction fails and the loop is skipped.
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return std::nullopt;
}

// A file of the given size that starts with head; the rest is random bytes.
void writeGarbageFile(const std::string& path, const std::string& head, std::size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out << head;
    std::mt19937_64 random(99);
    std::vector<std::uint64_t> block(1 << 16);
    for (std::size_t written = head.size(); written < size;) {
        for (std::uint64_t& word : block) {
            word = random();
        }
        // A full block is 65536 words of 8 bytes, 512 KiB, and the last one is cut to fit: after a
        // head of one byte, 199 full blocks leave 524287 bytes to write.
        const std::size_t n = std::min(size - written, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
    ASSERT_TRUE(out);
}

// A hundred megabytes that go wrong early are judged on what comes first:
// the rest is neither read nor held.
TEST(DrawingFile, AHugeFileIsGivenUpAtItsFirstInvalidLine)
{
    TempFolder folder;
    const std::string path = folder.path("drawing.tsl");
    struct Case {
        const char* what;
        std::string head;
        std::size_t line;
    };
    const std::vector<Case> cases = {
        {"garbage from the first byte", "", 1},
        {"garbage after a valid line", "x ~1 y 1 x 1 y 1 x 1 y ~1\n", 2},
        {"a marker, then garbage", "x 0.5 y", 1},
    };
    for (const Case& c : cases) {
        // Random bytes hold a line feed every 256 bytes or so; the head's
        // line must not end before the garbage makes it wrong.
        writeGarbageFile(path, c.head + "q", HUNDRED_MB);
        const std::optional<std::size_t> before = bytesRead();
        EXPECT_EQ(readDrawingFile(path), DrawingFileResult(InvalidLine{c.line})) << c.what;
        const std::optional<std::size_t> after = bytesRead();
        if (before && after) {
            // The count covers the whole process, the earlier look at /proc/self/io included, so
            // the bound has to allow for more than the drawing's own bytes.
            EXPECT_LE(*after - *before, 4 * READ_PIECE) << c.what;
        }
    }
}

TEST(DrawingFile, ALargeValidDrawingAndATenMegabyteLineStillLoad)
{
    TempFolder folder;
    const std::string path = folder.path("drawing.tsl");
    std::vector<Triangle> triangles;
    for (int i = 0; i < 300000; ++i) {
        // i % 31 + 1 runs from 1 to 31, so v is never zero and neither are -v and -v / 7. A
        // negative zero would be written as 0 and fail the comparison of bits below.
        const float v = static_cast<float>(i % 31 + 1) / 31.0f; // no negative zero
        // The last coordinate is the index itself, exact in a float below 2^24, so no two
        // triangles are equal and a lost or swapped one shows.
        triangles.push_back({{v, -v}, {v / 3.0f, 0.5f}, {-v / 7.0f, static_cast<float>(i)}});
    }
    const TriangleList drawing(triangles.begin(), triangles.end());
    ASSERT_EQ(writeDrawingFile(path, drawing), std::nullopt);
    DrawingFileResult read = readDrawingFile(path);
    ASSERT_TRUE(std::holds_alternative<TriangleList>(read));
    EXPECT_EQ(bitsOf(std::get<TriangleList>(read)), bitsOf(drawing));

    const std::string blanks(10 * 1024 * 1024, '\t');
    spit(path, "x ~1 y 1" + blanks + "x 1 y 1 x 1 y ~1\r\nx 0 y 0 x 0 y 0 x 0 y 0");
    read = readDrawingFile(path);
    ASSERT_TRUE(std::holds_alternative<TriangleList>(read));
    EXPECT_EQ(std::get<TriangleList>(read),
              (TriangleList{Triangle{{-1, 1}, {1, 1}, {1, -1}}, Triangle{{0, 0}, {0, 0}, {0, 0}}}));
}

TEST(DrawingFile, AFolderAtTheDrawingPathIsNeitherWrittenNorRead)
{
    TempFolder folder;
    const std::string path = folder.path("drawing.tsl");
    std::filesystem::create_directory(path);
    const FileError isFolder{std::strerror(EISDIR)};
    EXPECT_EQ(writeDrawingFile(path, TriangleList{Triangle{}}), isFolder);
    EXPECT_EQ(writeSourceExport(path, TriangleList{Triangle{}}), isFolder);
    EXPECT_EQ(readDrawingFile(path), DrawingFileResult(isFolder));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_TRUE(testsupport::listing(path).empty());
}

// The files are the texts byte for byte, also where they run to many pieces.
TEST(DrawingFile, SavedAndExportedFilesHoldTheirTextsExactly)
{
    TempFolder folder;
    const std::string drawingPath = folder.path("drawing.tsl");
    const std::string exportPath = folder.path("drawing.sml");
    for (const auto& [name, drawing] :
         {std::pair{"empty", drawings::EMPTY}, std::pair{"one-triangle", drawings::ONE_TRIANGLE},
          std::pair{"awkward", drawings::AWKWARD}}) {
        ASSERT_EQ(writeDrawingFile(drawingPath, drawing), std::nullopt) << name;
        ASSERT_EQ(writeSourceExport(exportPath, drawing), std::nullopt) << name;
        EXPECT_EQ(slurp(drawingPath), fixture(std::string(name) + ".tsl")) << name;
        EXPECT_EQ(slurp(exportPath), fixture(std::string(name) + ".sml")) << name;
    }
    const TriangleList large = testsupport::randomDrawing(5, 20000);
    ASSERT_EQ(writeDrawingFile(drawingPath, large), std::nullopt);
    ASSERT_EQ(writeSourceExport(exportPath, large), std::nullopt);
    const std::string text = drawingText(large);
    // The text must span more than twenty pieces, or the comparisons below would say little about
    // the joins between them.
    ASSERT_GT(text.size(), 20 * TEXT_PIECE);
    EXPECT_TRUE(slurp(drawingPath) == text);
    EXPECT_TRUE(slurp(exportPath) == exportText(large));
    EXPECT_EQ(testsupport::listing(folder.folder()), (std::vector<std::string>{"drawing.sml", "drawing.tsl"}));
}

} // namespace
