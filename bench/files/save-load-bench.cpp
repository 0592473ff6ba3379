// Saving and loading a drawing of a million triangles, next to the floor of
// converting the same six million numbers with bare std::to_chars and
// std::from_chars into and out of one buffer.
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "files/drawing-file.h"
#include "files/drawing-text.h"
#include "files/export-text.h"

namespace {

constexpr int TRIANGLES = 1'000'000;
// Three corners of x and y each.
constexpr int NUMBERS = 6 * TRIANGLES;

// Grid points, as the editor makes them: many of them need all 12 digits.
const TriangleList& drawing()
{
    static const TriangleList list = [] {
        std::mt19937 random(7);
        // Steps 0 to 15 map onto -1 to 1: 0 gives -1, 5 gives about -0.333, 15 gives 1.
        auto at = [&] { return static_cast<float>(random() % 16) * 2.0f / 15.0f - 1.0f; };
        std::vector<Triangle> triangles;
        triangles.reserve(TRIANGLES);
        for (int i = 0; i < TRIANGLES; ++i) {
            // Braced lists are evaluated left to right, so the fixed seed gives the same drawing
            // in every run.
            triangles.push_back({{at(), at()}, {at(), at()}, {at(), at()}});
        }
        return TriangleList(triangles.begin(), triangles.end());
    }();
    return list;
}

// The corners of drawing() flattened in order, so the floors convert the very numbers that the
// drawing functions write and read.
const std::vector<float>& numbers()
{
    static const std::vector<float> values = [] {
        std::vector<float> v;
        v.reserve(NUMBERS);
        for (const Triangle& t : drawing()) {
            v.insert(v.end(), {t.first.x, t.first.y, t.second.x, t.second.y, t.third.x, t.third.y});
        }
        return v;
    }();
    return values;
}

// bytes is the size of one pass; the library wants totals over all passes and divides by the time
// itself. Where no byte count is given, 0 is passed and only the item rate counts, an item being
// one number.
void setCounters(benchmark::State& state, std::size_t bytes)
{
    state.SetItemsProcessed(state.iterations() * NUMBERS);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void saveText(benchmark::State& state)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The string is freed at the end of each pass, so allocation and release are part of the
        // time.
        std::string text = drawingText(drawing());
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    setCounters(state, bytes);
}

// The text as a save makes it: in pieces, each handed on and dropped.
void saveTextInPieces(benchmark::State& state)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Reset for each pass, or the total would grow with the iterations and setCounters would
        // multiply it by them again.
        bytes = 0;
        writeDrawingText(drawing(), [&](std::string_view piece) {
            bytes += piece.size();
            benchmark::DoNotOptimize(piece.data());
            return true;
        });
    }
    setCounters(state, bytes);
}

// The 12 significant digits that the drawing file needs, from the same call
// the number notation is built on.
void toCharsFloor(benchmark::State& state)
{
    const std::vector<float>& values = numbers();
    // 32 bytes are ample for one number: a sign, 12 digits, a point, a four-character exponent and
    // the space come to 19.
    std::vector<char> buffer(static_cast<std::size_t>(NUMBERS) * 32);
    std::size_t bytes = 0;
    for (auto _ : state) {
        char* out = buffer.data();
        char* end = buffer.data() + buffer.size();
        for (float v : values) {
            // Precision 11 counts the digits after the point, so 1 is written as
            // 1.00000000000e+00.
            out = std::to_chars(out, end, static_cast<double>(v), std::chars_format::scientific, 11).ptr;
            *out++ = ' ';
        }
        bytes = static_cast<std::size_t>(out - buffer.data());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, bytes);
}

// For comparison only: the shortest form, which is not the notation's output.
void toCharsShortest(benchmark::State& state)
{
    const std::vector<float>& values = numbers();
    std::vector<char> buffer(static_cast<std::size_t>(NUMBERS) * 32);
    for (auto _ : state) {
        char* out = buffer.data();
        char* end = buffer.data() + buffer.size();
        for (float v : values) {
            // The float overload without a precision writes the fewest digits that read back as
            // the same float: 1 becomes just 1.
            out = std::to_chars(out, end, v).ptr;
            *out++ = ' ';
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, 0);
}

void loadText(benchmark::State& state)
{
    // Made before the timed loop, so only reading is measured.
    const std::string text = drawingText(drawing());
    for (auto _ : state) {
        ReadResult read = readDrawingText(text);
        benchmark::DoNotOptimize(&read);
    }
    setCounters(state, text.size());
}

void fromCharsFloor(benchmark::State& state)
{
    std::string text;
    char number[32];
    for (float v : numbers()) {
        text.append(number, std::to_chars(number, number + sizeof number, static_cast<double>(v),
                                          std::chars_format::scientific, 11)
                                .ptr);
        text += ' ';
    }
    std::vector<float> values(NUMBERS);
    for (auto _ : state) {
        const char* p = text.data();
        const char* end = text.data() + text.size();
        for (float& v : values) {
            // from_chars stops at the space and does not skip blanks itself, so the pointer is
            // moved past it; after the last number p equals end.
            p = std::from_chars(p, end, v).ptr + 1;
        }
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, text.size());
}

void exportSource(benchmark::State& state)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = exportText(drawing());
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    setCounters(state, bytes);
}

// The folder is made on the first call, and later calls return the same path, so that saveFile and
// loadFile work on one file.
std::string scratchPath()
{
    static const std::string path = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "tessella-bench-XXXXXX").string();
        // mkdtemp replaces the six X in place, hence the writable data(); folder then holds the
        // real name.
        if (::mkdtemp(folder.data()) == nullptr) {
            std::abort();
        }
        std::atexit([] { std::filesystem::remove_all(std::filesystem::path(scratchPath()).parent_path()); });
        return folder + "/lower-case-z.tsl";
    }();
    return path;
}

// Through the disk, sync and rename included.
void saveFile(benchmark::State& state)
{
    for (auto _ : state) {
        // A true result means failure. The loop has to be left by hand, as SkipWithError only
        // records the error.
        if (writeDrawingFile(scratchPath(), drawing())) {
            state.SkipWithError("save failed");
            break;
        }
    }
    setCounters(state, 0);
}

void loadFile(benchmark::State& state)
{
    // loadFile writes its own file, so it also works when a filter leaves saveFile out.
    if (writeDrawingFile(scratchPath(), drawing())) {
        state.SkipWithError("save failed");
        return;
    }
    for (auto _ : state) {
        DrawingFileResult read = readDrawingFile(scratchPath());
        benchmark::DoNotOptimize(&read);
    }
    setCounters(state, 0);
}

} // namespace

BENCHMARK(saveText)->Unit(benchmark::kMillisecond);
BENCHMARK(saveTextInPieces)->Unit(benchmark::kMillisecond);
BENCHMARK(toCharsFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(toCharsShortest)->Unit(benchmark::kMillisecond);
BENCHMARK(loadText)->Unit(benchmark::kMillisecond);
BENCHMARK(fromCharsFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(exportSource)->Unit(benchmark::kMillisecond);
BENCHMARK(saveFile)->Unit(benchmark::kMillisecond);
BENCHMARK(loadFile)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
