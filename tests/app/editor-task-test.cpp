#include "app/editor-task.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/overloaded.h"
#include "editor/layer-vertices.h"
#include "failing-allocation.h"

namespace {

std::vector<DrawCommand> drain(Queue<DrawCommand>& queue)
{
    std::vector<DrawCommand> out;
    while (std::optional<DrawCommand> command = queue.tryTake()) {
        out.push_back(std::move(*command));
    }
    return out;
}

std::vector<FileRequest> drain(Queue<FileRequest>& queue)
{
    std::vector<FileRequest> out;
    while (std::optional<FileRequest> fileRequest = queue.tryTake()) {
        out.push_back(std::move(*fileRequest));
    }
    return out;
}

void putAndClose(Queue<EditorMessage>& input, const std::vector<EditorMessage>& messages)
{
    for (const EditorMessage& message : messages) {
        input.put(message);
    }
    input.close();
}

TEST(EditorTask, HandlesQueuedMessagesInOrderAndReturnsOnClose)
{
    Queue<EditorMessage> input;
    Queue<DrawCommand> draws;
    Queue<FileRequest> files;
    const std::vector<EditorMessage> messages = {
        Pick{}, CursorRight{}, LoadFailed{}, Pick{}, Save{}, MouseDown{}, CursorRight{}, Pick{}, Load{},
    };
    for (const EditorMessage& message : messages) {
        input.put(message);
    }
    input.close();
    const EditorState finalState = runEditorTask(initialEditorState(), input, draws, files);

    // The same messages through update alone give the expected outputs.
    std::vector<DrawCommand> expectedDraws;
    std::vector<FileRequest> expectedFiles;
    EditorState state = initialEditorState();
    for (const EditorMessage& message : messages) {
        Transition next = update(state, message);
        state = next.state;
        if (next.output) {
            std::visit(Overloaded{
                           [&](const DrawCommand& command) { expectedDraws.push_back(command); },
                           [&](const FileRequest& request) { expectedFiles.push_back(request); },
                       },
                       *next.output);
        }
    }
    EXPECT_EQ(finalState, state);
    EXPECT_EQ(finalState.triangles.size(), 1u);
    ASSERT_EQ(expectedDraws.size(), 5u); // LoadFailed and the missed MouseDown send nothing
    EXPECT_TRUE(std::holds_alternative<ReplaceTrianglesClearMarkers>(expectedDraws.back()));
    EXPECT_TRUE(drain(draws) == expectedDraws);
    const std::vector<FileRequest> sentFiles = drain(files);
    ASSERT_EQ(sentFiles.size(), 2u);
    EXPECT_EQ(sentFiles[0], FileRequest{SaveDrawing{}}); // no triangle was complete yet
    EXPECT_EQ(sentFiles[1], FileRequest{LoadDrawing{}});
}

TEST(EditorTask, WaitsForMessagesAndSendsNothingFirst)
{
    Queue<EditorMessage> input;
    Queue<DrawCommand> draws;
    Queue<FileRequest> files;
    std::thread task([&] { runEditorTask(initialEditorState(), input, draws, files); });

    input.put(CursorDown{});
    input.put(Export{});
    input.close();
    task.join();

    const CanvasGeometry geometry = canvasGeometry(initialEditorState());
    const std::vector<DrawCommand> sent = drain(draws);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], DrawCommand{ReplaceMarkers{buildCursorMarker(1, 0, geometry)}});
    EXPECT_EQ(drain(files), std::vector<FileRequest>{ExportDrawing{}});
}

// Ctrl+L, Ctrl+S, Ctrl+L, Ctrl+E with the first load unanswered: the save
// goes out right after its answer, with what it loaded, then the second load,
// and the export after that load's answer, behind the draw command of the
// first answer.
TEST(EditorTask, RequestsReleasedByAnAnswerFollowItsOwnOutputInTheOrderAsked)
{
    const TriangleList first{Triangle{{-1.0f, 1.0f}, {1.0f, 1.0f}, {-1.0f, -1.0f}}};
    Queue<EditorMessage> input;
    Queue<DrawCommand> draws;
    Queue<FileRequest> files;
    for (const EditorMessage& message :
         std::vector<EditorMessage>{Load{}, Save{}, Load{}, Export{}, DrawingLoaded{first}, LoadFailed{}}) {
        input.put(message);
    }
    input.close();
    const EditorState finalState = runEditorTask(initialEditorState(), input, draws, files);

    EXPECT_EQ(drain(files),
              (std::vector<FileRequest>{LoadDrawing{}, SaveDrawing{first}, LoadDrawing{}, ExportDrawing{first}}));
    EXPECT_EQ(drain(draws).size(), 1u);
    EXPECT_EQ(finalState.triangles, first);
    EXPECT_EQ(finalState.sentLoads, 0);
    EXPECT_TRUE(finalState.held.empty());
}

// A burst of sizes is laid out once, for its last: the layers of the others
// would never be drawn, and would only take memory. Input between two sizes
// is still read at the size before it.
TEST(EditorTask, OfSizesThatFollowOneAnotherOnlyTheLastIsLaidOut)
{
    const std::vector<EditorMessage> messages = {
        Resize{300, 200}, Resize{640, 480}, CursorRight{}, Resize{4000, 100}, Resize{100, 4000}, Resize{800, 600},
    };
    const std::vector<EditorMessage> laidOut = {Resize{640, 480}, CursorRight{}, Resize{800, 600}};
    Queue<EditorMessage> input;
    Queue<DrawCommand> draws;
    Queue<FileRequest> files;
    putAndClose(input, messages);
    const EditorState finalState = runEditorTask(initialEditorState(), input, draws, files);

    std::vector<DrawCommand> expectedDraws;
    EditorState state = initialEditorState();
    for (const EditorMessage& message : laidOut) {
        Transition next = update(state, message);
        state = next.state;
        expectedDraws.push_back(std::get<DrawCommand>(*next.output));
    }
    EXPECT_EQ(finalState, state);
    EXPECT_TRUE(drain(draws) == expectedDraws);
}

// Stands in for an update that runs out of memory on one kind of message.
Transition failOnPick(const EditorState& state, const EditorMessage& message)
{
    if (std::holds_alternative<Pick>(message)) {
        throw std::bad_alloc();
    }
    return update(state, message);
}

TEST(EditorTask, AMessageThatRunsOutOfMemoryIsDroppedAndTheTaskGoesOn)
{
    Queue<EditorMessage> input;
    Queue<DrawCommand> draws;
    Queue<FileRequest> files;
    for (const EditorMessage& message :
         std::vector<EditorMessage>{CursorRight{}, Pick{}, Pick{}, CursorDown{}, Save{}}) {
        input.put(message);
    }
    input.close();
    testing::internal::CaptureStderr();
    const EditorState finalState = runEditorTask(initialEditorState(), input, draws, files, failOnPick);
    const std::string errors = testing::internal::GetCapturedStderr();

    // The picks left no trace: the state is that of the other messages alone.
    EditorState expected = initialEditorState();
    for (const EditorMessage& message : std::vector<EditorMessage>{CursorRight{}, CursorDown{}}) {
        expected = update(expected, message).state;
    }
    EXPECT_EQ(finalState, expected);
    EXPECT_EQ(drain(draws).size(), 2u);
    EXPECT_EQ(drain(files), std::vector<FileRequest>{SaveDrawing{}});
    const std::string line = "tessella: out of memory: " + std::string(std::bad_alloc().what()) + "\n";
    EXPECT_EQ(errors, line + line);
}

// Stands in for an update that finds no memory for a resize the first
// resizeFailures times it is asked for one.
std::atomic<int> resizeFailures{0};
Transition failResizes(const EditorState& state, const EditorMessage& message)
{
    if (std::holds_alternative<Resize>(message) && resizeFailures.fetch_sub(1) > 0) {
        throw std::bad_alloc();
    }
    return update(state, message);
}

// The render loop draws at every size the window gets: a size the editor
// drops would leave the canvas drawn for one size and picked at another. A
// resize without memory is tried until it goes through, with one line; one
// that a later resize replaces, or that is still failing at the close, is
// given up. Rows: the failures, the messages, the layers sent for a new
// size and the size the editor ends with.
TEST(EditorTask, AResizeWithoutMemoryIsTriedUntilItGoesThroughOrALaterOneReplacesIt)
{
    struct Case {
        const char* name;
        int failures;
        std::vector<EditorMessage> messages;
        std::size_t layersSent;
        std::pair<int, int> laidOutFor;
    };
    const EditorState initial = initialEditorState();
    const std::vector<Case> cases{
        {"tried again", 3, {Resize{640, 480}, CursorRight{}}, 1, {640, 480}},
        {"replaced by a later one", 1, {Resize{640, 480}, CursorRight{}, Resize{800, 600}}, 1, {800, 600}},
        {"still failing at the close", 1000, {Resize{640, 480}}, 0, {initial.width, initial.height}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Queue<EditorMessage> input;
        Queue<DrawCommand> draws;
        Queue<FileRequest> files;
        for (const EditorMessage& message : c.messages) {
            input.put(message);
        }
        resizeFailures = c.failures;
        testing::internal::CaptureStderr();
        EditorState finalState;
        std::thread task([&] { finalState = runEditorTask(initial, input, draws, files, failResizes); });
        // Closed only once every message is taken and the retries have had
        // their time, so that only the last row's resize is given up by it.
        while (input.peek([](const auto& waiting) { return !waiting.empty(); })) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        input.close();
        task.join();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "tessella: out of memory: " + std::string(std::bad_alloc().what()) + "\n");
        const std::vector<DrawCommand> sent = drain(draws);
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                                [](const DrawCommand& d) { return std::holds_alternative<ReplaceAllLayers>(d); }),
                  static_cast<long>(c.layersSent));
        EXPECT_EQ(std::pair(finalState.width, finalState.height), c.laidOutFor);
    }
}

// Closed at the end of the run with a load unanswered: the task waits for
// the answer and sends the save held behind it before it returns.
TEST(EditorTask, AfterTheCloseTheAnswerOfAnUnansweredLoadStillReleasesItsSave)
{
    const TriangleList loaded{Triangle{{-1.0f, 1.0f}, {1.0f, 1.0f}, {-1.0f, -1.0f}}};
    Queue<EditorMessage> input;
    Queue<DrawCommand> draws;
    Queue<FileRequest> files;
    input.put(Load{});
    input.put(Save{});
    input.close(LatePuts::Keep);
    std::thread task([&] { runEditorTask(initialEditorState(), input, draws, files); });
    EXPECT_EQ(files.take(), FileRequest{LoadDrawing{}});
    input.put(DrawingLoaded{loaded});
    task.join();
    EXPECT_EQ(drain(files), std::vector<FileRequest>{SaveDrawing{loaded}});
}

// Stands in for an update that runs out of memory showing a loaded drawing.
Transition failOnDrawingLoaded(const EditorState& state, const EditorMessage& message)
{
    if (std::holds_alternative<DrawingLoaded>(message)) {
        throw std::bad_alloc();
    }
    return update(state, message);
}

// A drawing too large to show answers its load as a failed one would: the
// drawing stays, and the save held behind the load writes it.
TEST(EditorTask, ALoadedDrawingThatRunsOutOfMemoryAnswersItsLoadAsAFailure)
{
    const TriangleList loaded{Triangle{{-1.0f, 1.0f}, {1.0f, 1.0f}, {-1.0f, -1.0f}}};
    Queue<EditorMessage> input;
    Queue<DrawCommand> draws;
    Queue<FileRequest> files;
    for (const EditorMessage& message : std::vector<EditorMessage>{Load{}, Save{}, DrawingLoaded{loaded}, Save{}}) {
        input.put(message);
    }
    input.close();
    testing::internal::CaptureStderr();
    const EditorState finalState = runEditorTask(initialEditorState(), input, draws, files, failOnDrawingLoaded);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tessella: out of memory: " + std::string(std::bad_alloc().what()) + "\n");
    EXPECT_EQ(drain(files), (std::vector<FileRequest>{LoadDrawing{}, SaveDrawing{}, SaveDrawing{}}));
    EXPECT_EQ(finalState.sentLoads, 0);
    EXPECT_TRUE(finalState.triangles.empty());
}

// Past the close, a load held behind a save still goes out once the load
// before it answers, and its own answer is still awaited.
TEST(EditorTask, AfterTheCloseALoadHeldBehindASaveIsSentAndAnswered)
{
    const TriangleList loaded{Triangle{{-1.0f, 1.0f}, {1.0f, 1.0f}, {-1.0f, -1.0f}}};
    Queue<EditorMessage> input;
    Queue<DrawCommand> draws;
    Queue<FileRequest> files;
    for (const EditorMessage& message : std::vector<EditorMessage>{Load{}, Save{}, Load{}, Export{}}) {
        input.put(message);
    }
    input.close(LatePuts::Keep);
    std::thread task([&] { runEditorTask(initialEditorState(), input, draws, files); });
    EXPECT_EQ(files.take(), FileRequest{LoadDrawing{}});
    input.put(DrawingLoaded{loaded});
    EXPECT_EQ(files.take(), FileRequest{SaveDrawing{loaded}});
    EXPECT_EQ(files.take(), FileRequest{LoadDrawing{}});
    input.put(LoadFailed{});
    task.join();
    EXPECT_EQ(drain(files), std::vector<FileRequest>{ExportDrawing{loaded}});
}

struct Outcome {
    std::vector<DrawCommand> draws;
    std::vector<FileRequest> files;
    EditorState state;
    bool operator==(const Outcome&) const = default;
};

// What the messages lead to through update alone.
Outcome fold(const std::vector<EditorMessage>& messages)
{
    Outcome outcome{{}, {}, initialEditorState()};
    for (const EditorMessage& message : messages) {
        Transition next = update(outcome.state, message);
        outcome.state = next.state;
        if (next.output) {
            std::visit(Overloaded{
                           [&](const DrawCommand& command) { outcome.draws.push_back(command); },
                           [&](const FileRequest& request) { outcome.files.push_back(request); },
                       },
                       *next.output);
        }
        outcome.files.insert(outcome.files.end(), next.released.begin(), next.released.end());
    }
    return outcome;
}

// Whichever allocation of the task fails, one message at most is lost to it,
// whole: nothing of it reaches the window or the file task, or, for an answer
// to a load, it is taken as a failed load. No request is lost or sent twice
// and every load is answered. Each run fails one allocation further in, with
// a number of saves already waiting for the file task, until a run gets
// through without one failing.
TEST(EditorTask, AFailingPutNeitherLosesNorDoublesARequestNorLeavesALoadUnanswered)
{
    const TriangleList loaded{Triangle{{-1.0f, 1.0f}, {1.0f, 1.0f}, {-1.0f, -1.0f}}};
    const std::vector<EditorMessage> script = {
        Pick{},
        CursorRight{},
        Pick{},
        CursorDown{},
        Pick{},
        Load{},
        Save{},
        Load{},
        Export{},
        Pick{},
        Save{},
        DrawingLoaded{loaded},
        Pick{},
        Save{},
        LoadFailed{},
        Export{},
        LoadFailed{},
        Load{},
        DrawingLoaded{loaded},
        Undo{},
        Save{},
    };
    const std::string line = "tessella: out of memory: " + std::string(std::bad_alloc().what()) + "\n";
    for (std::size_t waiting = 0; waiting <= 24; ++waiting) {
        std::vector<EditorMessage> messages(waiting, Save{});
        messages.insert(messages.end(), script.begin(), script.end());
        const Outcome clean = fold(messages);
        ASSERT_EQ(clean.state.sentLoads, 0);
        // A message dropped, or an answer taken as a failed load.
        std::vector<Outcome> oneLost;
        for (std::size_t k = 0; k < messages.size(); ++k) {
            std::vector<EditorMessage> changed = messages;
            if (std::holds_alternative<DrawingLoaded>(messages[k])) {
                changed[k] = LoadFailed{};
            } else if (!std::holds_alternative<LoadFailed>(messages[k])) {
                changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(k));
            }
            oneLost.push_back(fold(changed));
        }
        long failing = 0;
        for (; failing < 100000; ++failing) {
            Queue<EditorMessage> input;
            Queue<DrawCommand> draws;
            Queue<FileRequest> files;
            putAndClose(input, messages);
            testing::internal::CaptureStderr();
            testsupport::failAllocationAfter(failing);
            EditorState finalState = runEditorTask(initialEditorState(), input, draws, files);
            const bool failed = testsupport::allocationFailed();
            testsupport::failAllocationAfter(-1);
            const std::string errors = testing::internal::GetCapturedStderr();
            const Outcome outcome{drain(draws), drain(files), std::move(finalState)};
            SCOPED_TRACE("allocation " + std::to_string(failing) + " with " + std::to_string(waiting) +
                         " saves waiting");
            EXPECT_EQ(outcome.state.sentLoads, 0);
            EXPECT_TRUE(outcome.state.held.empty());
            if (!failed || errors.empty()) {
                EXPECT_EQ(errors, "");
                EXPECT_TRUE(outcome == clean) << "a failure that told nothing changed what was sent";
            } else {
                EXPECT_EQ(errors, line);
                EXPECT_TRUE(outcome == clean || std::find(oneLost.begin(), oneLost.end(), outcome) != oneLost.end())
                    << outcome.draws.size() << " draws, " << outcome.files.size() << " requests sent";
            }
            if (!failed || testing::Test::HasFailure()) {
                break;
            }
        }
        EXPECT_GT(failing, 20) << "the task allocated almost nothing, so the test proved little";
        EXPECT_LT(failing, 100000) << "allocations never stopped failing";
        if (testing::Test::HasFailure()) {
            break;
        }
    }
}

TEST(EditorTask, ReturnsAtOnceOnAClosedEmptyQueue)
{
    Queue<EditorMessage> input;
    Queue<DrawCommand> draws;
    Queue<FileRequest> files;
    input.close();
    EXPECT_EQ(runEditorTask(initialEditorState(), input, draws, files), initialEditorState());
    EXPECT_FALSE(draws.tryTake().has_value());
    EXPECT_FALSE(files.tryTake().has_value());
}

// A save request carries the editor's drawing to the file task, so the two
// threads hold one list and either may drop it last. Dropping must neither
// race on the nodes (the ThreadSanitizer build watches this) nor recurse
// through a long chain.
TEST(EditorTask, ADrawingSharedWithTheFileTaskMayBeDroppedByEitherThread)
{
    struct Case {
        std::size_t length;
        int rounds;
    };
    for (const Case& c : {Case{64, 200}, Case{1'000'000, 2}}) {
        for (int round = 0; round < c.rounds; ++round) {
            std::vector<Triangle> triangles(c.length, Triangle{{0.5f, 0.5f}, {1.0f, 1.0f}, {0.0f, 0.0f}});
            TriangleList drawing(triangles.begin(), triangles.end());
            // The editor's next state shares all but its newest triangle.
            TriangleList editorCopy = drawing.pushFront(Triangle{});
            TriangleList fileCopy = drawing;
            drawing = TriangleList{};
            std::atomic<int> ready{0};
            auto dropAfterReading = [&ready](TriangleList list, std::size_t expected) {
                EXPECT_EQ(list.size(), expected);
                ready.fetch_add(1);
                while (ready.load() < 2) {
                    std::this_thread::yield();
                }
                list = TriangleList{};
            };
            std::thread editor(dropAfterReading, std::move(editorCopy), c.length + 1);
            std::thread files(dropAfterReading, std::move(fileCopy), c.length);
            editor.join();
            files.join();
        }
    }
}

} // namespace
