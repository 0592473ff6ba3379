// The editor task and the file task on their own threads with their real
// queues, under a long random run from two producers, against the pure fold
// of the same messages through update.

// g++ 12 wrongly reports the moved-from variant of vectors in a taken draw
// command as maybe uninitialised (see app/queue.h).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/draw-command.h"
#include "app/editor-task.h"
#include "app/queue.h"
#include "common/overloaded.h"
#include "editor/layout.h"
#include "editor/messages.h"
#include "editor/state.h"
#include "files/drawing-text.h"
#include "files/file-task.h"

namespace {

// Two producer threads put random editor messages into one queue and log them in the same order.
// The editor task turns them into draw commands, which a consumer digests, and file requests,
// which the file task carries out while a watcher polls the drawing file. Afterwards the log is
// replayed on one thread through update, and the final state, the draw digests, the last saved
// file and the contents the watcher saw must agree with that replay. Shutdown follows the flow of
// data: each queue is closed after the threads that feed it test input or requests have ended, and
// results are read after joining.
constexpr std::size_t DEFAULT_MESSAGES = 1'000'000;

// TESSELLA_STRESS_MESSAGES shortens or lengthens the run.
std::size_t messageCount()
{
    // Unset, empty, zero or followed by other characters, the variable gives the default: "5000"
    // runs 5,000 messages, "5000x" stops the parse at the x and runs the full million.
    const char* text = std::getenv("TESSELLA_STRESS_MESSAGES");
    if (text == nullptr || *text == '\0') {
        return DEFAULT_MESSAGES;
    }
    char* end = nullptr;
    const unsigned long long count = std::strtoull(text, &end, 10);
    return *end == '\0' && count > 0 ? static_cast<std::size_t>(count) : DEFAULT_MESSAGES;
}

// FNV-1a over 32-bit words: commands are compared by digest so that a
// million of them need not be kept.
struct Digest {
    std::uint64_t value = 0xcbf29ce484222325ull;
    // Feeds the four bytes lowest first, whatever the machine's byte order: 0x01020304 goes in as
    // 04, 03, 02, 01.
    void add(std::uint32_t word)
    {
        for (int shift = 0; shift < 32; shift += 8) {
            value = (value ^ ((word >> shift) & 0xffu)) * 0x100000001b3ull;
        }
    }
    void add(const VertexArray& array)
    {
        // The length goes in before the floats so that the border between two arrays counts: {1}
        // then {2, 3} must not digest like {1, 2} then {3}.
        add(static_cast<std::uint32_t>(array.size()));
        for (float v : array) {
            // Bits rather than values are compared, so 0.0 and -0.0 differ while a not-a-number
            // equals itself if its bits are the same.
            add(std::bit_cast<std::uint32_t>(v));
        }
    }
};

std::uint64_t digestOf(const DrawCommand& command)
{
    Digest digest;
    digest.add(static_cast<std::uint32_t>(command.index()));
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, ReplaceGrid>) {
                digest.add(c.grid);
            } else if constexpr (std::is_same_v<C, ReplaceMarkers>) {
                digest.add(c.markers);
            } else if constexpr (std::is_same_v<C, ReplaceTrianglesClearMarkers>) {
                digest.add(*c.triangles.vertices);
            } else if constexpr (std::is_same_v<C, ReplaceTrianglesAndMarkers>) {
                digest.add(c.markers);
                digest.add(*c.triangles.vertices);
            } else if constexpr (std::is_same_v<C, ReplaceAllLayers>) {
                digest.add(c.markers);
                digest.add(c.grid);
                digest.add(*c.triangles.vertices);
            }
        },
        command);
    return digest.value;
}

std::uint64_t digestOf(const std::string& text)
{
    Digest digest;
    // Unsigned, because a signed char above 0x7f would be sign-extended when widened: 0xe9 would
    // become 0xffffffe9. Each character takes a whole 32-bit word in the digest.
    for (unsigned char c : text) {
        digest.add(c);
    }
    digest.add(static_cast<std::uint32_t>(text.size()));
    return digest.value;
}

// Random input shaped like a long session: mostly hovering and cursor keys,
// a few percent picks and undos, now and then a save, an export, a resize
// (zero sizes included) or a loaded drawing that keeps the drawing moderate.
class MessageSource {
public:
    // The seed fixes this source's own sequence with a given standard library. How two sources
    // interleave still changes from run to run, which is why the test logs the actual order.
    explicit MessageSource(std::uint64_t seed) : random(seed) {}

    EditorMessage next()
    {
        // One roll out of 100,000 picks the kind. Each take subtracts its share, and the first to
        // push the roll below zero wins: 60,000 leaves 7,050 after the mouse moves, then -950
        // after CursorUp's 8,000, so it gives CursorUp. The order of the calls does not alter the
        // odds, but it does alter which message a given seed yields.
        int roll = between(0, 99'999);
        auto take = [&](int share) {
            roll -= share;
            return roll < 0;
        };
        if (take(52'950)) {
            return mouseMove();
        }
        if (take(8'000)) {
            return CursorUp{};
        }
        if (take(8'000)) {
            return CursorDown{};
        }
        if (take(8'000)) {
            return CursorLeft{};
        }
        if (take(8'000)) {
            return CursorRight{};
        }
        if (take(3'500)) {
            return MouseUp{};
        }
        if (take(3'000)) {
            return ToggleGrid{};
        }
        if (take(2'500)) {
            return Pick{};
        }
        if (take(2'500)) {
            return MouseDown{};
        }
        if (take(2'000)) {
            return Undo{};
        }
        if (take(1'000)) {
            return Redo{};
        }
        if (take(500)) {
            return LoadFailed{};
        }
        if (take(30)) {
            return Save{};
        }
        if (take(5)) {
            return Export{};
        }
        if (take(10)) {
            return resize();
        }
        // The shares above add up to 99,995, so the last 5 in 100,000 land here, about 50 in a
        // million messages. A change to any share changes this remainder too.
        return drawingLoaded();
    }

private:
    // Both ends are included, so between(0, 9) has ten outcomes.
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    float within(float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); }

    // Half the moves land within a few pixels of a grid point of the
    // initial layout, so that many mouse presses pick.
    EditorMessage mouseMove()
    {
        if (between(0, 1) == 0) {
            return MouseMove{within(-30.0f, 1100.0f), within(-30.0f, 1000.0f)};
        }
        // Grid points are taken to lie 60 apart, with x starting at 50 and y at 0; the third
        // column is at x = 170. If the initial layout changes, these numbers must follow, or the
        // moves no longer land near grid points and fewer presses pick.
        const float x = 50.0f + 60.0f * static_cast<float>(between(0, GRID_POINTS - 1));
        const float y = 60.0f * static_cast<float>(between(0, GRID_POINTS - 1));
        return MouseMove{x + within(-18.0f, 18.0f), y + within(-18.0f, 18.0f)};
    }

    EditorMessage resize()
    {
        // One in ten has both sides zero, one in ten exactly one side zero, one in ten returns to
        // the initial size, for which mouseMove aims, and the other seven are arbitrary.
        switch (between(0, 9)) {
        case 0:
            return Resize{0, 0};
        case 1:
            return between(0, 1) == 0 ? Resize{0, between(1, 2000)} : Resize{between(1, 2000), 0};
        case 2:
            return Resize{INITIAL_WIDTH, INITIAL_HEIGHT};
        default:
            return Resize{between(1, 2000), between(1, 2000)};
        }
    }

    EditorMessage drawingLoaded()
    {
        // From no triangles at all to 40. Replacing the whole drawing now and then bounds how far
        // picks can make it grow.
        std::vector<Triangle> triangles(static_cast<std::size_t>(between(0, 40)));
        auto point = [&] {
            // y falls on one of 16 evenly spaced heights from -1 to 1, for example 3 * 2 / 15 - 1
            // = -0.6, while x is arbitrary.
            return Point{within(-1.0f, 1.0f), static_cast<float>(between(0, 15)) * 2.0f / 15.0f - 1.0f};
        };
        for (Triangle& t : triangles) {
            t = {point(), point(), point()};
        }
        return DrawingLoaded{TriangleList(triangles.begin(), triangles.end())};
    }

    std::mt19937_64 random;
};

// What the render loop would see: every command, taken without waiting.
std::vector<std::uint64_t> consumeDraws(Queue<DrawCommand>& drawQueue, const std::atomic<bool>& editorDone)
{
    std::vector<std::uint64_t> seen;
    for (;;) {
        // The flag must be read before the queue is tried. Read after an empty take, it could have
        // been set in between, together with a last command, and that command would be lost. The
        // acquire pairs with the release store made once the editor task has returned, so an empty
        // queue after a true flag is really finished.
        const bool finished = editorDone.load(std::memory_order_acquire);
        if (auto command = drawQueue.tryTake()) {
            seen.push_back(digestOf(*command));
            continue;
        }
        if (finished) {
            return seen;
        }
        std::this_thread::yield();
    }
}

// Nothing if the file cannot be opened, as before the first save; an empty file gives an empty
// string instead.
std::optional<std::string> contentOf(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string content;
    char buffer[1 << 16];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

// The distinct contents a reader of the drawing file finds while saves go
// on, in the order it found them.
std::vector<std::uint64_t> watchFile(const std::string& path, const std::atomic<bool>& stop)
{
    std::vector<std::uint64_t> seen;
    while (!stop.load(std::memory_order_acquire)) {
        if (std::optional<std::string> content = contentOf(path)) {
            const std::uint64_t digest = digestOf(*content);
            // Only a repeat of the content just seen is dropped. One that comes back later is
            // recorded again, so saves of A, B, A may be seen as A, B, A. Polling can miss saves
            // altogether, hence the test asks for a subsequence and not for equality.
            if (seen.empty() || seen.back() != digest) {
                seen.push_back(digest);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return seen;
}

struct Expected {
    EditorState state;
    std::vector<std::uint64_t> draws;
    std::vector<std::uint64_t> saves; // digests of the saved texts, in order
    std::size_t exports = 0;
    // Kept whole, unlike the others, because the file's final text is compared with it directly;
    // empty if nothing was saved.
    std::optional<TriangleList> lastSaved;
};

// The reference result: the same messages in the logged order, with no threads or queues. Load
// requests leave no trace in it.
Expected fold(const std::vector<EditorMessage>& log)
{
    Expected expected{initialEditorState(), {}, {}, 0, std::nullopt};
    // A message yields at most one output, so there are never more draw commands than messages.
    expected.draws.reserve(log.size());
    auto fileRequest = [&](const FileRequest& request) {
        std::visit(Overloaded{
                       [&](const SaveDrawing& save) {
                           expected.saves.push_back(digestOf(drawingText(save.triangles)));
                           expected.lastSaved = save.triangles;
                       },
                       [&](const ExportDrawing&) { ++expected.exports; },
                       [](const LoadDrawing&) {},
                   },
                   request);
    };
    for (const EditorMessage& message : log) {
        Transition next = update(expected.state, message);
        expected.state = std::move(next.state);
        if (next.output) {
            std::visit(
                Overloaded{
                    [&](const DrawCommand& command) { expected.draws.push_back(digestOf(command)); },
                    fileRequest,
                },
                *next.output);
        }
        // Released requests are counted after the message's own output. This order decides both
        // the sequence of saves and which one is the last.
        for (const FileRequest& request : next.released) {
            fileRequest(request);
        }
    }
    return expected;
}

// Whether every item of part occurs in whole, in the same order.
bool isSubsequence(const std::vector<std::uint64_t>& part, const std::vector<std::uint64_t>& whole)
{
    // Taking the earliest match is enough, since it leaves the most of whole for later items: {A,
    // C} is found in {A, B, C}, {C, A} is not. The position stays on the match, so equal
    // neighbours in part may share one item; watchFile records no such neighbours.
    std::size_t at = 0;
    for (std::uint64_t item : part) {
        while (at < whole.size() && whole[at] != item) {
            ++at;
        }
        if (at == whole.size()) {
            return false;
        }
    }
    return true;
}

std::string makeFolder()
{
    std::string pattern = testing::TempDir() + "tessella-stress-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards. An
    // ASSERT cannot stand here, as it needs a function returning void.
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    return pattern;
}

TEST(Stress, TwoProducersAMillionMessagesMatchThePureFold)
{
    const std::size_t total = messageCount();
    const std::string folder = makeFolder();
    const FilePaths paths{folder + "/drawing.tsl", folder + "/drawing.sml"};

    Queue<EditorMessage> inputQueue;
    Queue<DrawCommand> drawQueue;
    Queue<FileRequest> fileQueue;

    // Producers put under this mutex and append to the log in the same
    // breath, so the log holds the queue's order.
    std::mutex logMutex;
    std::vector<EditorMessage> log;
    log.reserve(total);

    std::atomic<bool> editorDone{false};
    std::atomic<bool> filesDone{false};
    // Each of these results is written by one thread and read here only after that thread is
    // joined, so they need no lock.
    std::vector<std::uint64_t> seenDraws;
    std::vector<std::uint64_t> seenFiles;
    EditorState finalState;

    const auto start = std::chrono::steady_clock::now();
    std::thread editorTask([&] {
        finalState = runEditorTask(initialEditorState(), inputQueue, drawQueue, fileQueue);
        editorDone.store(true, std::memory_order_release);
    });
    // Redirects the whole process's stderr, and so starts before the file task can report a
    // failure. It is read back after that task is joined, when nothing more can come from it.
    testing::internal::CaptureStderr();
    std::thread fileTask([&] { runFileTask(fileQueue, inputQueue, paths); });
    std::thread consumer([&] { seenDraws = consumeDraws(drawQueue, editorDone); });
    std::thread watcher([&] { seenFiles = watchFile(paths.drawing, filesDone); });

    std::vector<std::thread> producers;
    for (std::uint64_t seed : {20240611ull, 777ull}) {
        // The first producer takes the odd message: a total of 5 splits into 3 and 2. The shares
        // must add up to total, which the log's size is checked against.
        const std::size_t share = seed == 777ull ? total / 2 : total - total / 2;
        // seed and share are copied because the loop's variables are gone or changed while the
        // thread still runs.
        producers.emplace_back([&, seed, share] {
            MessageSource source(seed);
            for (std::size_t i = 0; i < share; ++i) {
                EditorMessage message = source.next();
                // The message is made before locking, so producers hold each other up only for the
                // put and the append. The put comes first, since the move below gives the message
                // away.
                std::lock_guard lock(logMutex);
                inputQueue.put(message);
                log.push_back(std::move(message));
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    // Closed only once both producers have ended; the editor task can then work off the queue and
    // return.
    inputQueue.close();
    editorTask.join();
    // Taken when the editor task ends, so the rate includes making and logging the messages but
    // not the file task's remaining work.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    consumer.join();
    // The editor task feeds this queue, so it is closed after that task's end and before waiting
    // for the file task.
    fileQueue.close();
    fileTask.join();
    const std::string failures = testing::internal::GetCapturedStderr();
    filesDone.store(true, std::memory_order_release);
    watcher.join();

    std::printf("stress: %zu messages through the editor task in %.2f s: %.0f messages/s\n", total, seconds,
                static_cast<double>(total) / seconds);

    ASSERT_EQ(log.size(), total);
    const Expected expected = fold(log);
    EXPECT_TRUE(finalState == expected.state) << "the task's final state differs from the fold";

    // Sizes first, as the loop indexes both lists. The ASSERT inside it stops at the first
    // difference, where one shift would otherwise report every later command.
    ASSERT_EQ(seenDraws.size(), expected.draws.size());
    for (std::size_t i = 0; i < seenDraws.size(); ++i) {
        ASSERT_EQ(seenDraws[i], expected.draws[i]) << "draw command " << i << " differs or is out of order";
    }

    // Guards against a run that tests no saving. Save is rolled 30 times in 100,000, about 300 in
    // the default run, so a very short run can fail here.
    EXPECT_GT(expected.saves.size(), 0u);
    // No save or export failed (of a run of saves only the newest is written).
    EXPECT_EQ(failures, "");
    // The folder is new, so an export file can only come from this run.
    EXPECT_EQ(std::filesystem::exists(paths.source), expected.exports > 0);
    if (expected.lastSaved) {
        // A missing file gives an empty optional, which equals no text, so it fails here too.
        EXPECT_EQ(contentOf(paths.drawing), drawingText(*expected.lastSaved));
    }
    // A reader never finds a part-written file, nor an older save after a newer one.
    EXPECT_TRUE(isSubsequence(seenFiles, expected.saves))
        << seenFiles.size() << " contents seen, " << expected.saves.size() << " saves";

    std::printf("stress: %zu draw commands, %zu saves, %zu exports, %zu triangles at the end\n", expected.draws.size(),
                expected.saves.size(), expected.exports, expected.state.triangles.size());
    std::filesystem::remove_all(folder);
}

} // namespace
