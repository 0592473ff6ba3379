// Tests of replacing a file whole (files/file-store-replace.cpp): the
// content and nothing else, failures that change nothing, a write cut short,
// a kill mid-save, specials left alone, streamed and abandoned content.

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "file-store-support.h"
#include "files/file-store.h"
#include "test-support.h"

using namespace filestoretest;

namespace {

// Saves three times over one path: the first creates the file, the second makes it longer, the
// third empties it. Bytes left from a longer predecessor would show in the content, and a
// temporary file left by any of the saves would show in the listing at the end.
TEST(FileStore, ReplaceWritesTheContentAndLeavesNothingElse)
{
    TempFolder folder;
    const std::string path = folder.path("drawing.tsl");
    ASSERT_EQ(replaceFile(path, "first\n"), std::nullopt);
    EXPECT_EQ(slurp(path), "first\n");
    ASSERT_EQ(replaceFile(path, "second, longer\n"), std::nullopt);
    EXPECT_EQ(slurp(path), "second, longer\n");
    // Empty content is a valid save: it gives an empty file, neither an error nor a missing one.
    ASSERT_EQ(replaceFile(path, ""), std::nullopt);
    EXPECT_EQ(slurp(path), "");
    EXPECT_EQ(listing(folder.folder()), std::vector<std::string>{"drawing.tsl"});
}

TEST(FileStore, FailuresTellTheReasonAndChangeNothing)
{
    TempFolder folder;
    spit(folder.path("plain"), "a file, not a folder");
    fs::create_directories(folder.folder() / "folder");
    // The two links name each other, so resolving either one never reaches a file and the kernel
    // gives up with ELOOP.
    fs::create_symlink("loop-b", folder.folder() / "loop-a");
    fs::create_symlink("loop-a", folder.folder() / "loop-b");
    // Taken once the fixtures stand, so that any later difference comes from a failed save.
    const std::vector<std::string> before = listing(folder.folder());

    struct Case {
        std::string path;
        int error;
    };
    for (const Case& c :
         {Case{folder.path("fonts/drawing.tsl"), ENOENT}, Case{folder.path("plain/drawing.tsl"), ENOTDIR},
          Case{folder.path("folder"), EISDIR}, Case{folder.path("loop-a"), ELOOP}}) {
        std::optional<FileError> error = replaceFile(c.path, "new");
        ASSERT_TRUE(error.has_value()) << c.path;
        EXPECT_EQ(error->reason, std::strerror(c.error)) << c.path;
    }
    EXPECT_EQ(listing(folder.folder()), before);
    // The save aimed at the folder itself must not leave a temporary file inside it either.
    EXPECT_TRUE(listing(folder.folder() / "folder").empty());
    EXPECT_EQ(slurp(folder.path("plain")), "a file, not a folder");
}

// The file-size limit makes a real write fail part-way through, in a child
// so that the limit does not outlive the test.
TEST(FileStore, WriteFailingPartWayKeepsTheOldContent)
{
    TempFolder folder;
    const std::string path = folder.path("drawing.tsl");
    const std::string old = "x 0 y 0 x 0 y 0 x 0 y 0\n";
    spit(path, old);
    // Has to be larger than the limit of 1 MiB set in the child, or the write would succeed.
    const std::string content = bigText(1);

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        // By default SIGXFSZ ends the process at the limit; ignored, it lets the write fail with
        // EFBIG, which replaceFile can then report.
        std::signal(SIGXFSZ, SIG_IGN);
        // 1 << 20 is 1048576 bytes, so the first part of the text is still written before a write
        // fails.
        rlimit limit{1 << 20, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::optional<FileError> error = replaceFile(path, content);
        std::string reason = error ? error->reason : "";
        // The reason goes through the pipe and the verdict through the exit code, which is 0 when
        // the save failed as it should.
        ssize_t ignored = ::write(report[1], reason.data(), reason.size());
        (void)ignored;
        ::_exit(error ? 0 : 1);
    }
    ::close(report[1]);
    char buffer[256] = {};
    // The parent has closed its own writing end, so a child that ends without writing gives 0 here
    // instead of a wait without end.
    ssize_t got = ::read(report[0], buffer, sizeof buffer - 1);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was reported as success";
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), std::strerror(EFBIG));
    EXPECT_EQ(slurp(path), old);
    EXPECT_EQ(listing(folder.folder()), std::vector<std::string>{"drawing.tsl"});
}

// A process killed while it saves must leave either the old or the new file.
TEST(FileStore, KilledWhileSavingLeavesOldOrNewContentNeverPart)
{
    TempFolder folder;
    const std::string path = folder.path("drawing.tsl");
    const std::string old = bigText(2);
    const std::string content = bigText(3);
    int killedMidSave = 0;
    for (int delayMs : {0, 1, 2, 3, 5, 8, 12, 20, 30, 50}) {
        // An earlier round may have left the new content in place, so each round starts again from
        // the old.
        ASSERT_EQ(replaceFile(path, old), std::nullopt);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // Tells the parent that the child is running, so that the delay is counted from about
            // the first save and not from the fork.
            ssize_t ignored = ::write(ready[1], "!", 1);
            (void)ignored;
            // Only the kill ends this loop; saving again and again makes it likely that any delay
            // lands inside a save.
            for (;;) {
                replaceFile(path, content);
            }
        }
        ::close(ready[1]);
        char byte;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(child, SIGKILL);
        int status = 0;
        // Once the child has been waited for it can no longer touch the folder, so what is read
        // next is final.
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        const std::string now = slurp(path);
        // Compared inside EXPECT_TRUE, so that a failure prints sizes and not megabytes of text.
        EXPECT_TRUE(now == old || now == content) << "after " << delayMs << " ms the file holds " << now.size()
                                                  << " bytes, old " << old.size() << ", new " << content.size();
        // Whatever the kill left behind is a temporary file; the drawing is whole.
        for (const std::string& name : listing(folder.folder())) {
            if (name != "drawing.tsl") {
                // A leftover proves that the kill came before a save was finished. It is removed
                // so that the next round doesn't count it again.
                ++killedMidSave;
                fs::remove(folder.folder() / name);
            }
        }
    }
    EXPECT_GT(killedMidSave, 0) << "no kill landed during a save, so the test proved nothing";
}

TEST(FileStore, OnlyARegularFileIsReplaced)
{
    TempFolder folder;
    const std::vector<Special> specials = makeSpecials(folder);
    // FIFO, folder and one more special make three, and a link to each makes 6; with both socket
    // and device there are 8.
    ASSERT_GE(specials.size(), 6u);
    const std::vector<std::string> before = listing(folder.folder());
    for (const Special& s : specials) {
        // typeOf follows links, so for a link this is the type of its target, and a regular file
        // put in place of either would show.
        const fs::file_type type = typeOf(s.path);
        std::optional<FileError> error = replaceFile(s.path, "x 1 y 1 x 1 y 1 x 1 y 1\n");
        ASSERT_TRUE(error.has_value()) << s.what << " at " << s.path;
        EXPECT_EQ(error->reason, s.reason) << s.path;
        EXPECT_EQ(typeOf(s.path), type) << s.path;
    }
    EXPECT_EQ(listing(folder.folder()), before);
    EXPECT_TRUE(listing(folder.folder() / "folder").empty());
}

TEST(FileStore, StreamedContentIsWrittenWholeAndAFailingProducerChangesNothing)
{
    TempFolder folder;
    const std::string path = folder.path("drawing.tsl");
    ASSERT_EQ(replaceFile(path,
                          [](const PieceSink& sink) {
                              // The pieces join to "x 1 y 2\n"; the empty one must neither end the
                              // content nor count as a failure.
                              for (const char* piece : {"x 1 ", "", "y 2", "\n"}) {
                                  sink(piece);
                              }
                              return true;
                          }),
              std::nullopt);
    EXPECT_EQ(slurp(path), "x 1 y 2\n");

    // Memory running out half way through the text.
    EXPECT_THROW(replaceFile(path,
                             [](const PieceSink& sink) -> bool {
                                 // Several pieces' worth is handed over first, so the exception
                                 // comes when the save already has content to discard.
                                 sink(std::string(3 * READ_PIECE, 'x'));
                                 throw std::bad_alloc();
                             }),
                 std::bad_alloc);
    EXPECT_EQ(slurp(path), "x 1 y 2\n");
    EXPECT_EQ(listing(folder.folder()), std::vector<std::string>{"drawing.tsl"});
}

// A producer that gives up part way, though every piece it gave was written,
// leaves the old file as it was: a part of a drawing is never put in place.
TEST(FileStore, AProducerThatGivesUpPartWayChangesNothing)
{
    TempFolder folder;
    const std::string path = folder.path("drawing.tsl");
    spit(path, "old\n");
    // With 0 the producer gives up before handing over anything, which must not be taken for empty
    // content.
    for (int pieces : {0, 1, 3}) {
        const std::optional<FileError> error = replaceFile(path, [&](const PieceSink& sink) {
            for (int i = 0; i < pieces; ++i) {
                // Each piece is accepted, so the false returned below is the only cause of the
                // failure.
                EXPECT_TRUE(sink(std::string(READ_PIECE, 'x')));
            }
            return false;
        });
        // There is no system error to report here, so the reason is the text of ECANCELED.
        EXPECT_EQ(error, FileError{std::strerror(ECANCELED)}) << pieces << " pieces";
        EXPECT_EQ(slurp(path), "old\n") << pieces << " pieces";
        EXPECT_EQ(listing(folder.folder()), std::vector<std::string>{"drawing.tsl"}) << pieces << " pieces";
    }
}

} // namespace
