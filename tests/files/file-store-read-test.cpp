// Tests of reading (files/file-store-read.cpp): content in bounded pieces,
// specials refused without waiting, and a load that fails when the file
// changes while it is read.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <variant>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "file-store-support.h"
#include "files/drawing-file.h"
#include "files/drawing-text.h"
#include "files/file-store.h"
#include "test-support.h"

using namespace filestoretest;

namespace {

TEST(FileStore, ReadGivesTheWholeContentOrTheReason)
{
    TempFolder folder;
    std::string content = bigText(4);
    content += std::string("\0tail without line feed", 23);
    spit(folder.path("drawing.tsl"), content);
    std::variant<std::string, FileError> read = readFile(folder.path("drawing.tsl"));
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_TRUE(std::get<std::string>(read) == content);

    spit(folder.path("empty"), "");
    EXPECT_EQ(readFile(folder.path("empty")), (std::variant<std::string, FileError>(std::string())));

    fs::create_directories(folder.folder() / "folder");
    spit(folder.path("plain"), "");
    struct Case {
        std::string path;
        int error;
    };
    for (const Case& c : {Case{folder.path("missing.tsl"), ENOENT}, Case{folder.path("fonts/missing.tsl"), ENOENT},
                          Case{folder.path("plain/drawing.tsl"), ENOTDIR}, Case{folder.path("folder"), EISDIR}}) {
        read = readFile(c.path);
        ASSERT_TRUE(std::holds_alternative<FileError>(read)) << c.path;
        EXPECT_EQ(std::get<FileError>(read).reason, std::strerror(c.error)) << c.path;
    }
}

TEST(FileStore, ReadRefusesAnythingButARegularFileWithoutWaiting)
{
    TempFolder folder;
    std::vector<Special> specials = makeSpecials(folder);
    // Endless content: reading it whole would never end.
    specials.push_back({"/dev/zero", "/dev/zero", "not a regular file but a character device"});
    for (Special& s : specials) {
        if (std::string(s.what) == "socket") {
            s.reason = std::strerror(ENXIO); // a socket cannot even be opened
        }
    }
    for (const Special& s : specials) {
        std::size_t pieces = 0;
        std::optional<FileError> error = readFilePieces(s.path, [&](std::string_view) { return ++pieces < 1000; });
        ASSERT_TRUE(error.has_value()) << s.what << " at " << s.path;
        EXPECT_EQ(error->reason, s.reason) << s.path;
        EXPECT_EQ(pieces, 0u) << s.path;
        EXPECT_EQ(readFile(s.path), (std::variant<std::string, FileError>(FileError{s.reason}))) << s.path;
    }
}

TEST(FileStore, ReadHandsOverBoundedPiecesAndStopsWhenAsked)
{
    TempFolder folder;
    const std::string path = folder.path("drawing.tsl");
    const std::string content = bigText(5);
    ASSERT_GT(content.size(), 4 * READ_PIECE);
    spit(path, content);

    std::string joined;
    std::size_t largest = 0;
    ASSERT_EQ(readFilePieces(path,
                             [&](std::string_view piece) {
                                 joined.append(piece);
                                 largest = std::max(largest, piece.size());
                                 return true;
                             }),
              std::nullopt);
    EXPECT_TRUE(joined == content);
    EXPECT_LE(largest, READ_PIECE);

    std::size_t calls = 0;
    ASSERT_EQ(readFilePieces(path, [&](std::string_view) { return ++calls < 2; }), std::nullopt);
    EXPECT_EQ(calls, 2u);
}

// Sets or clears the append-only flag (chattr +a) of the file at path;
// false with errno set where this user or the file system may not.
bool setAppendOnly(const std::string& path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    set = set && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    errno = error;
    return set;
}

// While the load reads its first piece, another process appends to the file
// several times what it held. A file the kernel lets nobody write but at its
// end (append-only) loads as it was when opened; any other that grows may
// have been rewritten from its start, and fails as changed (see below).
TEST(FileStore, AnAppendOnlyFileAppendedToWhileItIsLoadedLoadsAsItWasWhenOpened)
{
    TempFolder folder;
    const std::string path = folder.path("drawing.tsl");
    const std::string content = bigText(6);
    ASSERT_GT(content.size(), 4 * READ_PIECE);
    spit(path, content);
    if (!setAppendOnly(path, true)) {
        GTEST_SKIP() << "a file cannot be made append-only here (root's power, CAP_LINUX_IMMUTABLE): "
                     << std::strerror(errno);
    }

    int go[2];
    int done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t appender = ::fork();
    ASSERT_GE(appender, 0);
    if (appender == 0) {
        char byte;
        bool appended = ::read(go[0], &byte, 1) == 1;
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        for (int i = 0; i < 4 && appended; ++i) {
            appended = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        }
        ssize_t ignored = ::write(done[1], appended ? "!" : "?", 1);
        (void)ignored;
        ::_exit(0);
    }
    std::string read;
    bool grown = false;
    const std::optional<FileError> error = readFilePieces(path, [&](std::string_view piece) {
        if (read.empty()) {
            char byte = '!';
            EXPECT_EQ(::write(go[1], &byte, 1), 1);
            EXPECT_EQ(::read(done[0], &byte, 1), 1);
            grown = byte == '!';
        }
        read.append(piece);
        return true;
    });
    ::waitpid(appender, nullptr, 0);
    for (int fd : {go[0], go[1], done[0], done[1]}) {
        ::close(fd);
    }
    // Else the folder could not be removed.
    EXPECT_TRUE(setAppendOnly(path, false)) << std::strerror(errno);
    ASSERT_TRUE(grown) << "the other process could not append";
    EXPECT_EQ(fs::file_size(path), 5 * content.size());
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(read.size(), content.size());
    EXPECT_TRUE(read == content);
}

// Writes text over the file at path from its start, without cutting it
// first, as another program's pwrite does.
void rewriteFromStart(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// Another program changes the file between the pieces of a load, after the
// first one: the load fails and says so, whether the file was cut (to a
// third at a line end, or by a few bytes), rewritten in place at its size or
// longer, grown, or replaced or removed by name.
TEST(FileStore, ALoadOfAFileChangedWhileItIsReadFailsAndSaysSo)
{
    const std::string content = bigText(7);
    ASSERT_GT(content.size(), 4 * READ_PIECE);
    const std::size_t third = content.find('\n', content.size() / 3) + 1;
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
    };
    const std::vector<Case> cases = {
        {"cut to a third at a line end", [&](const std::string& p) { fs::resize_file(p, third); }},
        {"cut by a few bytes", [&](const std::string& p) { fs::resize_file(p, content.size() - 5); }},
        {"cut to nothing", [&](const std::string& p) { fs::resize_file(p, 0); }},
        {"rewritten in place at its size",
         [&](const std::string& p) {
             std::string other = content;
             std::reverse(other.begin(), other.end());
             // Writes may come within the clock's resolution of the open.
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             spit(p, other);
         }},
        {"replaced by another file",
         [&](const std::string& p) {
             spit(p + ".new", content);
             fs::rename(p + ".new", p);
         }},
        {"removed", [&](const std::string& p) { fs::remove(p); }},
        {"grown", [&](const std::string& p) { std::ofstream(p, std::ios::app) << content; }},
        {"rewritten in place from its start, a line longer",
         [&](const std::string& p) { rewriteFromStart(p, content.substr(0, content.find('\n') + 1) + content); }},
        {"rewritten in place from its start, a fifth longer",
         [&](const std::string& p) { rewriteFromStart(p, content + content.substr(0, content.size() / 5)); }},
    };
    // A consumer that stops after the first piece (content that is no
    // drawing, perhaps a mixture) learns of the change too.
    for (const Case& c : cases) {
        for (bool stops : {false, true}) {
            TempFolder folder;
            const std::string path = folder.path("drawing.tsl");
            spit(path, content);
            std::string read;
            const std::optional<FileError> error = readFilePieces(path, [&](std::string_view piece) {
                if (read.empty()) {
                    c.change(path);
                }
                read.append(piece);
                return !stops;
            });
            EXPECT_EQ(error, FileError{"the file changed while it was read"}) << c.what << (stops ? ", stopped" : "");
        }
    }
}

// A file whose size reads 0 (the files of /proc) is read to its end: a
// link to /proc/self/status gives what it holds, which is no drawing.
TEST(FileStore, AFileOfSizeZeroIsReadToItsEnd)
{
    TempFolder folder;
    const std::string link = folder.path("drawing.tsl");
    fs::create_symlink("/proc/self/status", link);
    ASSERT_EQ(fs::file_size(link), 0u);
    const std::variant<std::string, FileError> read = readFile(link);
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << std::get<FileError>(read).reason;
    EXPECT_TRUE(std::get<std::string>(read).starts_with("Name:\t")) << std::get<std::string>(read);
    EXPECT_EQ(readDrawingFile(link), DrawingFileResult(InvalidLine{1}));
}

// A regular file that is empty when a load opens it, and that another
// program writes before the first read, fails as changed: read to its end,
// as a file of /proc is, a file written faster than it is read would be
// read without end, the whole of it held in memory. The writer here stays
// a piece ahead of each read, up to 64 MiB so that a load which would never
// end still lets the test end.
TEST(FileStore, ALoadOfAnEmptyFileWrittenBeforeItIsReadFailsAndSaysSo)
{
    struct Case {
        const char* what;
        int pieces; // written, one before each read of a piece
    };
    for (const Case& c : {Case{"one line written", 0}, Case{"written ahead of every read", 1024}}) {
        TempFolder folder;
        const std::string path = folder.path("drawing.tsl");
        spit(path, "");
        std::ofstream out(path, std::ios::app);
        const std::string piece(READ_PIECE, 'x');
        int written = 0;
        const Traced traced = runTraced(
            [&] {
                const std::variant<std::string, FileError> read = readFile(path);
                return std::holds_alternative<FileError>(read)
                           ? std::get<FileError>(read).reason
                           : "read " + std::to_string(std::get<std::string>(read).size()) + " bytes";
            },
            [](const __ptrace_syscall_info& call) {
                return call.entry.nr == SYS_read && call.entry.args[2] == READ_PIECE;
            },
            [&] {
                if (c.pieces == 0) {
                    out << "0 0 1 0 0 1\n" << std::flush;
                } else {
                    out << piece << std::flush;
                }
                return ++written < c.pieces;
            });
        if (!traced.traced) {
            GTEST_SKIP() << "this process may not trace its children";
        }
        ASSERT_GE(traced.acted, 1) << c.what;
        EXPECT_EQ(traced.answer, "the file changed while it was read") << c.what;
    }
}

} // namespace
