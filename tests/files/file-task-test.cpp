#include "files/file-task.h"

#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/queue.h"
#include "failing-allocation.h"
#include "file-store-support.h"
#include "files/drawing-text.h"
#include "files/export-text.h"
#include "rename-watch.h"
#include "test-support.h"

namespace fs = std::filesystem;
using testsupport::listing;
using testsupport::slurp;
using testsupport::spit;
using testsupport::TempFolder;

namespace {

const TriangleList FIRST{{{-1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}}};
// Holds two triangles, the new one in front of the one from FIRST. The values 1/3 and -13/15 have
// no exact float, so a load gives back an equal list only if the text keeps enough digits.
const TriangleList SECOND = FIRST.pushFront({{0.2f, 0.4f}, {-0.6f, 0.8f}, {1.0f / 3.0f, -13.0f / 15.0f}});

struct TaskRun {
    std::vector<EditorMessage> answers;
    std::string log;
};

// Runs the task on its own thread while the requests arrive, then closes the
// file queue and waits for the task to finish what is queued. Without paths
// the task uses its defaults.
TaskRun serve(const std::vector<FileRequest>& requests, const std::optional<FilePaths>& paths)
{
    Queue<FileRequest> fileQueue;
    Queue<EditorMessage> inputQueue;
    // The capture starts before the thread and is read after the join, so a line the task writes
    // at any moment of its life ends up in the log.
    testing::internal::CaptureStderr();
    std::thread task([&] { paths ? runFileTask(fileQueue, inputQueue, *paths) : runFileTask(fileQueue, inputQueue); });
    for (const FileRequest& request : requests) {
        fileQueue.put(request);
    }
    fileQueue.close();
    task.join();
    TaskRun run;
    run.log = testing::internal::GetCapturedStderr();
    while (std::optional<EditorMessage> message = inputQueue.tryTake()) {
        run.answers.push_back(std::move(*message));
    }
    return run;
}

std::size_t lineCount(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(FileTask, ServesRequestsInOrderAndLoadsWhatWasSaved)
{
    TempFolder folder;
    const FilePaths paths{folder.path("drawing.tsl"), folder.path("drawing.sml")};
    // How many requests are queued when the task looks depends on the threads, and it may skip a
    // save that a newer one follows. Here a load stands between each save and the next, so no save
    // may be skipped and the answers are the same whatever the timing.
    TaskRun run = serve({SaveDrawing{FIRST}, LoadDrawing{}, ExportDrawing{SECOND}, SaveDrawing{SECOND}, LoadDrawing{},
                         SaveDrawing{TriangleList{}}, LoadDrawing{}},
                        paths);
    ASSERT_EQ(run.answers.size(), 3u);
    EXPECT_EQ(run.answers[0], EditorMessage(DrawingLoaded{FIRST}));
    EXPECT_EQ(run.answers[1], EditorMessage(DrawingLoaded{SECOND}));
    EXPECT_EQ(run.answers[2], EditorMessage(DrawingLoaded{TriangleList{}}));
    // The newest triangle is the head of what comes back.
    EXPECT_EQ(std::get<DrawingLoaded>(run.answers[1]).triangles.front(), SECOND.front());
    // An empty drawing is a valid one: it is written as an empty file, and the last load reads
    // that back as an empty list, not as a failure.
    EXPECT_EQ(slurp(paths.drawing), "");
    EXPECT_EQ(slurp(paths.source), exportText(SECOND));
    EXPECT_EQ(run.log, "");
}

TEST(FileTask, InvalidContentGivesLoadFailedAndOneLine)
{
    TempFolder folder;
    const FilePaths paths{folder.path("drawing.tsl"), folder.path("drawing.sml")};
    spit(paths.drawing, drawingText(FIRST) + "x 1 y 2 x 3\n" + drawingText(FIRST));
    TaskRun run = serve({LoadDrawing{}}, paths);
    EXPECT_EQ(run.answers, std::vector<EditorMessage>{LoadFailed{}});
    EXPECT_EQ(run.log, "tessella: cannot load " + paths.drawing + ": line 2 is not a valid triangle\n");
}

// The editor waits for the answer to a load, whatever kept it from reading.
TEST(FileTask, MissingFileAnswersLoadFailedAndTheTaskGoesOn)
{
    TempFolder folder;
    const FilePaths paths{folder.path("drawing.tsl"), folder.path("drawing.sml")};
    TaskRun run = serve({LoadDrawing{}, SaveDrawing{FIRST}, LoadDrawing{}}, paths);
    EXPECT_EQ(run.answers, (std::vector<EditorMessage>{LoadFailed{}, DrawingLoaded{FIRST}}));
    EXPECT_EQ(run.log, "tessella: cannot load " + paths.drawing + ": " + std::strerror(ENOENT) + "\n");
}

// The default paths are relative to the working directory, and the folder
// "fonts" is never created; each failure says that it is missing and in
// which working directory it was looked for, or that that directory has been
// removed. A path of its own names its folder whole.
TEST(FileTask, WithoutTheFontsFolderNothingIsWrittenAndEachFailureSaysTheFolderIsMissing)
{
    TempFolder folder;
    const fs::path previous = fs::current_path();
    fs::current_path(folder.folder());
    TaskRun missing = serve({SaveDrawing{FIRST}, ExportDrawing{FIRST}, LoadDrawing{}}, std::nullopt);
    fs::create_directory("fonts");
    TaskRun present = serve({SaveDrawing{SECOND}, ExportDrawing{FIRST}, LoadDrawing{}}, std::nullopt);
    fs::create_directory("removed");
    fs::current_path("removed");
    fs::remove(folder.folder() / "removed");
    TaskRun removed = serve({SaveDrawing{FIRST}}, std::nullopt);
    fs::current_path(previous);
    TaskRun ownPaths =
        serve({LoadDrawing{}}, FilePaths{folder.path("nowhere/drawing.tsl"), folder.path("nowhere/drawing.sml")});

    EXPECT_EQ(missing.answers, std::vector<EditorMessage>{LoadFailed{}});
    const std::string reason =
        ": there is no folder fonts in " + fs::canonical(folder.folder()).string() + " (Tessella never creates it)\n";
    EXPECT_EQ(missing.log, "tessella: cannot save fonts/lower-case-z.tsl" + reason +
                               "tessella: cannot export fonts/lower-case-z.sml" + reason +
                               "tessella: cannot load fonts/lower-case-z.tsl" + reason);
    EXPECT_EQ(lineCount(missing.log), 3u);
    EXPECT_EQ(removed.log, "tessella: cannot save fonts/lower-case-z.tsl: there is no folder fonts in the working "
                           "directory, which has been removed (Tessella never creates it)\n");
    EXPECT_EQ(ownPaths.log, "tessella: cannot load " + folder.path("nowhere/drawing.tsl") + ": there is no folder " +
                                folder.path("nowhere") + " (Tessella never creates it)\n");

    EXPECT_EQ(present.answers, std::vector<EditorMessage>{DrawingLoaded{SECOND}});
    EXPECT_EQ(present.log, "");
    EXPECT_EQ(listing(folder.folder() / "fonts"), (std::vector<std::string>{"lower-case-z.sml", "lower-case-z.tsl"}));
    EXPECT_EQ(slurp(folder.path("fonts/lower-case-z.tsl")), drawingText(SECOND));
    EXPECT_EQ(slurp(folder.path("fonts/lower-case-z.sml")), exportText(FIRST));
}

// A save or export whose new content is in place, in a folder that cannot be
// synced afterwards (it may not be read: mode 0333), landed: one line warns
// that a crash may undo it, and none says it failed.
TEST(FileTask, AWriteThatLandedInAFolderThatCannotBeSyncedIsAWarningNotAFailure)
{
    TempFolder folder;
    ::chmod(folder.folder().c_str(), 0777);
    const fs::path fonts = folder.folder() / "fonts";
    fs::create_directory(fonts);
    ASSERT_EQ(::chmod(fonts.c_str(), 0333), 0);
    const FilePaths paths{folder.path("fonts/lower-case-z.tsl"), folder.path("fonts/lower-case-z.sml")};
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const int code = filestoretest::withoutPrivileges([&] {
        const std::string log = serve({SaveDrawing{FIRST}, ExportDrawing{FIRST}}, paths).log;
        return ::write(report[1], log.data(), log.size()) == static_cast<ssize_t>(log.size()) ? 0 : 1;
    });
    ::close(report[1]);
    const std::string log = filestoretest::readToEnd(report[0]);
    ::chmod(fonts.c_str(), 0755);
    EXPECT_EQ(code, 0);
    const std::string reason = " is in place, but its folder could not be synced, so a crash may undo it: " +
                               std::string(std::strerror(EACCES)) + "\n";
    EXPECT_EQ(log, "tessella: warning: the save of " + paths.drawing + reason + "tessella: warning: the export of " +
                       paths.source + reason);
    EXPECT_EQ(slurp(paths.drawing), drawingText(FIRST));
    EXPECT_EQ(slurp(paths.source), exportText(FIRST));
}

// Names from outside are shown escaped in every message: a working
// directory named to look like a line of the program's own, and a path of
// invalid bytes, can neither move the terminal's cursor nor end the line.
TEST(FileTask, PathsAndTheWorkingDirectoryAreShownEscaped)
{
    TempFolder folder;
    const std::string name = "evil\x1b[2K\rtessella: saved fonts/lower-case-z.tsl\x1b[K\n\xff\xc3\xa9";
    const std::string shown = "evil\\x1b[2K\\x0dtessella: saved fonts/lower-case-z.tsl\\x1b[K\\x0a\\xff\xc3\xa9";
    fs::create_directories(folder.path(name));
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path(name));
    TaskRun missingFolder = serve({SaveDrawing{FIRST}}, std::nullopt);
    fs::current_path(previous);
    TaskRun missingFile = serve({LoadDrawing{}}, FilePaths{folder.path(name + "/drawing.tsl"), ""});

    const std::string cwd = fs::canonical(folder.folder()).string() + "/" + shown;
    EXPECT_EQ(missingFolder.log, "tessella: cannot save fonts/lower-case-z.tsl: there is no folder fonts in " + cwd +
                                     " (Tessella never creates it)\n");
    EXPECT_EQ(missingFile.log,
              "tessella: cannot load " + folder.path(shown + "/drawing.tsl") + ": " + std::strerror(ENOENT) + "\n");
}

// Whatever stands at the drawing path instead of a drawing, each failure is
// one line naming the path and the reason, the load answers LoadFailed, and
// the task goes on to the next request.
TEST(FileTask, AnythingButADrawingFileGivesOneLinePerFailureAndTheTaskGoesOn)
{
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        std::string reason;
    };
    // Two of these could hold the task up for good: opening a FIFO for reading normally waits for
    // a writer, and /dev/zero never comes to an end. The test finishes only if the task turns them
    // down without such a wait. The link is reported by what it points to, a character device.
    const std::vector<Case> cases = {
        {"folder", [](const std::string& p) { fs::create_directory(p); }, std::strerror(EISDIR)},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
         "not a regular file but a FIFO"},
        {"link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
         "not a regular file but a character device"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const FilePaths paths{folder.path("drawing.tsl"), folder.path("drawing.sml")};
        c.make(paths.drawing);
        // symlink_status does not follow the link, so in the third case this is the type of the
        // link itself. Comparing it afterwards shows that the refused save did not replace the
        // link with a regular file.
        const fs::file_type type = fs::symlink_status(paths.drawing).type();
        TaskRun run = serve({SaveDrawing{FIRST}, LoadDrawing{}, ExportDrawing{FIRST}}, paths);
        EXPECT_EQ(run.log, "tessella: cannot save " + paths.drawing + ": " + c.reason + "\n" +
                               "tessella: cannot load " + paths.drawing + ": " + c.reason + "\n")
            << c.what;
        EXPECT_EQ(run.answers, std::vector<EditorMessage>{LoadFailed{}}) << c.what;
        EXPECT_EQ(slurp(paths.source), exportText(FIRST)) << c.what;
        EXPECT_EQ(fs::symlink_status(paths.drawing).type(), type) << c.what;
        EXPECT_EQ(listing(folder.folder()), (std::vector<std::string>{"drawing.sml", "drawing.tsl"})) << c.what;
    }
}

// Whichever allocation fails, only the request it falls in fails, with its
// one line; a save or export leaves the old file and no temporary file, a
// load answers LoadFailed, and the task serves the rest. Each run fails
// one allocation further in, until a run gets through without one failing.
TEST(FileTask, RunningOutOfMemoryFailsOneRequestAndTheTaskGoesOn)
{
    TempFolder folder;
    const FilePaths paths{folder.path("drawing.tsl"), folder.path("drawing.sml")};
    const std::string oldDrawing = drawingText(FIRST);
    const std::string oldExport = exportText(FIRST);
    const std::string cannot = std::string(": ") + std::strerror(ENOMEM) + "\n";
    const std::string saveFailed = "tessella: cannot save " + paths.drawing + cannot;
    const std::string loadFailed = "tessella: cannot load " + paths.drawing + cannot;
    const std::string exportFailed = "tessella: cannot export " + paths.source + cannot;
    long failing = 0;
    for (; failing < 100000; ++failing) {
        // Put back each round, since the round before may have replaced either file. The old text
        // holds FIRST and the requests carry SECOND, so old and new can be told apart.
        spit(paths.drawing, oldDrawing);
        spit(paths.source, oldExport);
        Queue<FileRequest> fileQueue;
        Queue<EditorMessage> inputQueue;
        for (const FileRequest& request :
             std::vector<FileRequest>{SaveDrawing{SECOND}, LoadDrawing{}, ExportDrawing{SECOND}}) {
            fileQueue.put(request);
        }
        fileQueue.close();
        testing::internal::CaptureStderr();
        // Set only after the queues are filled and the capture has begun, so that the allocation
        // to fail is counted within runFileTask and not in the test's own setup.
        testsupport::failAllocationAfter(failing);
        runFileTask(fileQueue, inputQueue, paths);
        // Read before the next call to failAllocationAfter. The call with -1 then has to come
        // before the test builds strings of its own, or one of those might be the allocation that
        // fails.
        const bool failed = testsupport::allocationFailed();
        testsupport::failAllocationAfter(-1);
        const std::string log = testing::internal::GetCapturedStderr();
        if (!failed) {
            EXPECT_EQ(log, "");
            break;
        }
        // At most one of the three lines may appear. An empty log is allowed although an
        // allocation failed: the task may have got by without it, and then all three requests must
        // have worked.
        ASSERT_TRUE(log == "" || log == saveFailed || log == loadFailed || log == exportFailed)
            << "allocation " << failing << ": " << log;
        const std::string drawing = slurp(paths.drawing);
        // A failed save leaves FIRST in the drawing file. A failed load or export comes after the
        // save, so the file already holds SECOND by then.
        EXPECT_EQ(drawing, log == saveFailed ? oldDrawing : drawingText(SECOND)) << "allocation " << failing;
        EXPECT_EQ(slurp(paths.source), log == exportFailed ? oldExport : exportText(SECOND))
            << "allocation " << failing;
        std::optional<EditorMessage> answer = inputQueue.tryTake();
        ASSERT_TRUE(answer.has_value()) << "allocation " << failing;
        if (log == loadFailed) {
            EXPECT_EQ(*answer, EditorMessage(LoadFailed{})) << "allocation " << failing;
        } else {
            // What the save before it left in the file.
            EXPECT_EQ(*answer, EditorMessage(DrawingLoaded{log == saveFailed ? FIRST : SECOND}))
                << "allocation " << failing;
        }
        EXPECT_FALSE(inputQueue.tryTake().has_value());
        EXPECT_EQ(listing(folder.folder()), (std::vector<std::string>{"drawing.sml", "drawing.tsl"}))
            << "allocation " << failing;
    }
    EXPECT_GT(failing, 10) << "the requests allocated almost nothing, so the test proved little";
    EXPECT_LT(failing, 100000) << "allocations never stopped failing";
}

// Which requests of a run the task may skip: a save or export with a later
// one of its kind before any load.
TEST(FileTask, ASaveOrExportIsSupersededByALaterOneOfItsKindBeforeAnyLoad)
{
    const FileRequest save = SaveDrawing{FIRST};
    const FileRequest exported = ExportDrawing{FIRST};
    const FileRequest load = LoadDrawing{};
    struct Case {
        FileRequest request;
        std::deque<FileRequest> later;
        bool superseded;
    };
    // Requests of the other kind in between do not matter, but a load does: a save followed by two
    // exports and a save is superseded, while one followed by an export, a load and a save is not,
    // because the load has to read what the first save wrote. A load is never superseded, since
    // each one owes an answer.
    const std::vector<Case> cases = {
        {save, {}, false},
        {save, {SaveDrawing{SECOND}}, true},
        // The newest is written, even when it holds the same drawing.
        {save, {save}, true},
        {save, {exported, exported, save}, true},
        {save, {exported}, false},
        {save, {load, save}, false},
        {save, {exported, load, save}, false},
        {exported, {ExportDrawing{SECOND}}, true},
        {exported, {save, save, exported}, true},
        {exported, {save}, false},
        {exported, {save, load, exported}, false},
        {load, {}, false},
        {load, {load}, false},
        {load, {save, exported, load}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(isSuperseded(cases[i].request, cases[i].later), cases[i].superseded) << "case " << i;
    }
}

// Requests that are all queued before the task looks: of each run of saves
// or exports only the newest is written, and each load reads what the saves
// before it left.
TEST(FileTask, OnlyTheNewestOfARunOfSavesOrExportsIsWritten)
{
    const TriangleList third = SECOND.pushFront({{0.5f, 0.5f}, {0.0f, 1.0f}, {1.0f, 0.0f}});
    const TriangleList fourth = third.pushFront({{-0.5f, -0.5f}, {0.0f, -1.0f}, {-1.0f, 0.0f}});
    struct Case {
        std::vector<FileRequest> requests;
        std::vector<EditorMessage> answers;
        int saves;
        int exports;
        TriangleList saved;
        TriangleList exported;
    };
    // 49 saves that alternate between FIRST and SECOND, then third as the fiftieth, with no load
    // among them: only that last one may be written.
    std::vector<FileRequest> fifty;
    for (int i = 0; i < 49; ++i) {
        fifty.push_back(SaveDrawing{i % 2 == 0 ? FIRST : SECOND});
    }
    fifty.push_back(SaveDrawing{third});
    // In the second case the saves of FIRST and SECOND give way to third, but the export of FIRST
    // stays because a load comes before the next export. After that load, the save of FIRST gives
    // way to fourth and the export of SECOND to third. Five saves and three exports shrink to two
    // writes each.
    const std::vector<Case> cases = {
        {fifty, {}, 1, 0, third, {}},
        {{SaveDrawing{FIRST}, ExportDrawing{FIRST}, SaveDrawing{SECOND}, SaveDrawing{third}, LoadDrawing{},
          SaveDrawing{FIRST}, ExportDrawing{SECOND}, SaveDrawing{fourth}, ExportDrawing{third}, LoadDrawing{}},
         {DrawingLoaded{third}, DrawingLoaded{fourth}},
         2,
         2,
         fourth,
         third},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        TempFolder folder;
        const FilePaths paths{folder.path("drawing.tsl"), folder.path("drawing.sml")};
        // The final text looks the same whether a file was written once or fifty times, so the
        // writes are counted. The watch has to exist before the task runs.
        RenameWatch renames(folder.folder());
        Queue<FileRequest> fileQueue;
        Queue<EditorMessage> inputQueue;
        for (const FileRequest& request : c.requests) {
            fileQueue.put(request);
        }
        fileQueue.close();
        testing::internal::CaptureStderr();
        runFileTask(fileQueue, inputQueue, paths);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "case " << i;
        std::vector<EditorMessage> answers;
        while (std::optional<EditorMessage> answer = inputQueue.tryTake()) {
            answers.push_back(std::move(*answer));
        }
        EXPECT_EQ(answers, c.answers) << "case " << i;
        EXPECT_EQ(renames.writesOf("drawing.tsl"), c.saves) << "case " << i;
        EXPECT_EQ(renames.writesOf("drawing.sml"), c.exports) << "case " << i;
        EXPECT_EQ(slurp(paths.drawing), drawingText(c.saved)) << "case " << i;
        if (c.exports > 0) {
            EXPECT_EQ(slurp(paths.source), exportText(c.exported)) << "case " << i;
        }
    }
}

// The file queue, where more requests arrive at the fifth look at it: while
// the first request, a large one, is a few pieces into its file.
struct ArrivingWhileWriting {
    Queue<FileRequest> queue;
    std::vector<FileRequest> arriving;
    int looks = 0;

    std::optional<FileRequest> take() { return queue.take(); }

    template <typename Look>
    auto peek(Look&& look)
    {
        // True just once, as the count only goes up. The requests are put before the look is
        // passed on, so this fifth look already finds them.
        if (++looks == 5) {
            for (const FileRequest& request : arriving) {
                queue.put(request);
            }
        }
        return queue.peek(std::forward<Look>(look));
    }
};

// A save or export being written gives way to a newer one of its kind that
// comes before any load: its fresh file is removed unrenamed, the old file
// stays until the newer one replaces it, and nothing is reported.
TEST(FileTask, AWriteGivesWayToANewerOneThatArrivesWhileItIsWritten)
{
    TriangleList large;
    for (int i = 0; i < 20'000; ++i) {
        large = large.pushFront({{i / 20'000.0f, 1.0f / 3.0f}, {-1.0f / 7.0f, 0.25f}, {1.0f, -i / 3.0f}});
    }
    // The write has to be unfinished at the fifth look. A text of only a few pieces could be
    // complete by then, and nothing would be left to give way.
    ASSERT_GT(drawingText(large).size(), 8 * TEXT_PIECE);
    struct Case {
        const char* what;
        FileRequest first;
        std::vector<FileRequest> arriving;
        std::vector<EditorMessage> answers;
        int saves;
        int exports;
        TriangleList saved;
        TriangleList exported;
    };
    // In the case with a load first, large has to be finished because the load must answer with
    // it, so two saves are written. With an export only, or a save only, the newcomer is of the
    // other kind and both files are written. Where no save is expected, the drawing keeps the
    // FIRST put there beforehand.
    const std::vector<Case> cases = {
        {"a newer save", SaveDrawing{large}, {SaveDrawing{SECOND}}, {}, 1, 0, SECOND, {}},
        {"a newer save behind an export",
         SaveDrawing{large},
         {ExportDrawing{FIRST}, SaveDrawing{SECOND}},
         {},
         1,
         1,
         SECOND,
         FIRST},
        {"a load first",
         SaveDrawing{large},
         {LoadDrawing{}, SaveDrawing{SECOND}},
         {DrawingLoaded{large}},
         2,
         0,
         SECOND,
         {}},
        {"an export only", SaveDrawing{large}, {ExportDrawing{FIRST}}, {}, 1, 1, large, FIRST},
        {"a newer export", ExportDrawing{large}, {ExportDrawing{SECOND}}, {}, 0, 1, FIRST, SECOND},
        {"a save only", ExportDrawing{large}, {SaveDrawing{SECOND}}, {}, 1, 1, SECOND, large},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const FilePaths paths{folder.path("drawing.tsl"), folder.path("drawing.sml")};
        spit(paths.drawing, drawingText(FIRST));
        RenameWatch renames(folder.folder());
        ArrivingWhileWriting fileQueue;
        fileQueue.arriving = c.arriving;
        fileQueue.queue.put(c.first);
        // The queue is closed before the arriving requests are put into it, and LatePuts::Keep has
        // them served all the same.
        fileQueue.queue.close(LatePuts::Keep);
        Queue<EditorMessage> inputQueue;
        testing::internal::CaptureStderr();
        runFileTask(fileQueue, inputQueue, paths);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
        EXPECT_GT(fileQueue.looks, 5) << c.what;
        std::vector<EditorMessage> answers;
        while (std::optional<EditorMessage> answer = inputQueue.tryTake()) {
            answers.push_back(std::move(*answer));
        }
        EXPECT_EQ(answers, c.answers) << c.what;
        EXPECT_EQ(renames.writesOf("drawing.tsl"), c.saves) << c.what;
        EXPECT_EQ(renames.writesOf("drawing.sml"), c.exports) << c.what;
        // Compared with == inside EXPECT_TRUE, so a mismatch does not print both texts, which can
        // hold 20,000 triangles.
        EXPECT_TRUE(slurp(paths.drawing) == drawingText(c.saved)) << c.what;
        if (c.exports > 0) {
            EXPECT_TRUE(slurp(paths.source) == exportText(c.exported)) << c.what;
        }
        // The list also shows that a write that gave way removed its file; drawing.sml is expected
        // only if an export was written.
        const std::vector<std::string> files = c.exports > 0 ? std::vector<std::string>{"drawing.sml", "drawing.tsl"}
                                                             : std::vector<std::string>{"drawing.tsl"};
        EXPECT_EQ(listing(folder.folder()), files) << c.what;
    }
}

// The answer of a load always reaches the editor, once, whichever allocation
// fails and however many messages already wait on the editor's queue: a
// failing put neither ends the task nor leaves the load unanswered.
TEST(FileTask, ALoadIsAnsweredOnceWhicheverAllocationFails)
{
    TempFolder folder;
    struct Case {
        const char* what;
        std::string text;
        EditorMessage answer;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"a drawing", drawingText(SECOND), DrawingLoaded{SECOND}, ""},
        {"an invalid line", drawingText(FIRST) + "x 1 y\n", LoadFailed{}, ": line 2 is not a valid triangle\n"},
    };
    for (const Case& c : cases) {
        const FilePaths paths{folder.path("drawing.tsl"), folder.path("drawing.sml")};
        spit(paths.drawing, c.text);
        const std::string outOfMemory = "tessella: cannot load " + paths.drawing + ": " + std::strerror(ENOMEM) + "\n";
        // Up to 24 messages lie ahead of the answer, so its put meets the queue at different fill
        // levels and may need memory at some of them and not at others.
        for (std::size_t waiting = 0; waiting <= 24; ++waiting) {
            long failing = 0;
            for (; failing < 100000; ++failing) {
                Queue<FileRequest> fileQueue;
                Queue<EditorMessage> inputQueue;
                fileQueue.put(LoadDrawing{});
                fileQueue.close();
                for (std::size_t i = 0; i < waiting; ++i) {
                    inputQueue.put(MouseUp{});
                }
                testing::internal::CaptureStderr();
                testsupport::failAllocationAfter(failing);
                // Called on this thread, where the check can see an exception; one that leaves a
                // std::thread would end the process.
                EXPECT_NO_THROW(runFileTask(fileQueue, inputQueue, paths));
                const bool failed = testsupport::allocationFailed();
                testsupport::failAllocationAfter(-1);
                const std::string log = testing::internal::GetCapturedStderr();
                SCOPED_TRACE(std::string(c.what) + ", allocation " + std::to_string(failing) + " with " +
                             std::to_string(waiting) + " messages waiting");
                for (std::size_t i = 0; i < waiting; ++i) {
                    EXPECT_EQ(inputQueue.tryTake(), EditorMessage(MouseUp{}));
                }
                std::optional<EditorMessage> answer = inputQueue.tryTake();
                EXPECT_FALSE(inputQueue.tryTake().has_value()) << "answered twice";
                ASSERT_TRUE(answer.has_value()) << "not answered";
                // The log decides which answer is due. If it reports ENOMEM, even the valid
                // drawing is answered with LoadFailed. Otherwise the load must answer as it would
                // with enough memory, even if an allocation failed on the way.
                if (log == outOfMemory) {
                    EXPECT_EQ(*answer, EditorMessage(LoadFailed{}));
                } else {
                    EXPECT_EQ(log, c.line.empty() ? "" : "tessella: cannot load " + paths.drawing + c.line);
                    EXPECT_EQ(*answer, c.answer);
                }
                // Ends the loop after a run in which no allocation failed, or at the first failed
                // check, so that one mistake is not reported thousands of times.
                if (!failed || testing::Test::HasFailure()) {
                    break;
                }
            }
            EXPECT_LT(failing, 100000) << "allocations never stopped failing";
            if (testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

} // namespace
