/*
 * Runs runEditorTask on real queues and checks what it leaves in the draw queue and the file
 * queue. Messages go in through one queue, the task passes them through update, and the results
 * are read back with drain after the task has returned. Two tests close the input first and call
 * the task on the test's own thread; the other feeds a task that runs on a second thread. Closing
 * the input is what ends the task in each of them.
 */
#include "editor/editor-task.h"

#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "editor/picking.h"

namespace {

// Stops at the first empty answer, so the result is complete only if the sender has already
// finished.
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
    // The call below runs on this thread, so the queue has to be closed first or nothing could end
    // the task. Messages put in before the close are still handled.
    input.close();
    runEditorTask(initialEditorState(), input, draws, files);

    // The same messages through update alone give the expected outputs.
    std::vector<DrawCommand> expectedDraws;
    std::vector<FileRequest> expectedFiles;
    EditorState state = initialEditorState();
    for (const EditorMessage& message : messages) {
        Transition next = update(state, message);
        state = next.state;
        if (next.output) {
            if (auto* command = std::get_if<DrawCommand>(&*next.output)) {
                expectedDraws.push_back(*command);
            } else {
                expectedFiles.push_back(std::get<FileRequest>(*next.output));
            }
        }
    }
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
    // The lambda holds the queues by reference; the join below keeps them alive long enough and
    // comes before the outputs are counted.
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

TEST(EditorTask, ReturnsAtOnceOnAClosedEmptyQueue)
{
    Queue<EditorMessage> input;
    Queue<DrawCommand> draws;
    Queue<FileRequest> files;
    input.close();
    runEditorTask(initialEditorState(), input, draws, files);
    EXPECT_FALSE(draws.tryTake().has_value());
    EXPECT_FALSE(files.tryTake().has_value());
}

} // namespace
