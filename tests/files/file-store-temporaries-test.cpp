// Tests of temporary files, locks and leftovers
// (files/file-store-temporaries.cpp): what dead writers left is removed, a
// writer still at work is left alone, and a fresh file taken away fails the
// save.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "file-store-support.h"
#include "files/file-store.h"
#include "files/pieces.h"
#include "test-support.h"

using namespace filestoretest;

namespace {

// Holds an exclusive lock on each of the files from another process, as a
// save of the same file still at work in another pid namespace or on
// another machine does, until release or the end of its scope.
class LockingWriter {
public:
    explicit LockingWriter(const std::vector<std::string>& paths)
    {
        int ready[2];
        int hold[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(hold), 0);
        child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            for (const std::string& path : paths) {
                // For writing, as a writer's own file is open.
                const int fd = ::open(path.c_str(), O_WRONLY);
                if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                    ::_exit(1);
                }
            }
            char byte = '!';
            ssize_t ignored = ::write(ready[1], &byte, 1);
            // Until the parent closes its end.
            ignored = ::read(hold[0], &byte, 1);
            (void)ignored;
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        holdEnd = hold[1];
        char byte;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the writer could not lock its files";
        ::close(ready[0]);
    }
    LockingWriter(const LockingWriter&) = delete;
    LockingWriter& operator=(const LockingWriter&) = delete;
    ~LockingWriter() { release(); }

    // Ends the writer as a crash would, its files left behind.
    void release()
    {
        if (child > 0) {
            ::close(holdEnd);
            ::waitpid(child, nullptr, 0);
            child = -1;
        }
    }

private:
    pid_t child = -1;
    int holdEnd = -1;
};

// A save removes what saves of the same file left when their writer died,
// and nothing else: not the files a writer still holds locked, whatever its
// pid says here (in another pid namespace, the pid of a process that ended
// here, or ours), nor a name only like theirs, another name of someone's
// file, a link, or a folder.
TEST(FileStore, ASaveRemovesTheLeftoversOfDeadWritersOfTheSameFileOnly)
{
    const std::string dead = std::to_string(deadProcess());
    const std::string alive = std::to_string(::getpid());
    const std::string stem = ".drawing.tsl.tmp-";
    struct Case {
        std::string name;
        bool held; // locked by a writer still at work
        bool removed;
    };
    const std::vector<Case> cases = {
        {stem + dead + "-0-5", false, true},
        {stem + dead + "-17-123456789", false, true},
        {stem + dead + "-4294967295-1000000006", false, true},
        {stem + alive + "-0-5", false, true}, // ours, but we are writing nothing
        {stem + "1-0-5", false, true},        // init runs, and writes nothing either
        {stem + dead + "-1-7", true, false},
        {stem + alive + "-2-5", true, false},
        {stem + "1-3-5", true, false},
        {stem + "0" + dead + "-0-5", false, false},
        {stem + dead + "-00-5", false, false},
        {stem + dead + "-0-05", false, false},
        {stem + dead + "-4294967296-5", false, false},
        {stem + dead + "-0-1000000007", false, false},
        {stem + "2147483648-0-5", false, false},
        {".other.tsl.tmp-" + dead + "-0-5", false, false},
        {stem + dead + "-0-5x", false, false},
        {stem + dead + "-0-5.old", false, false},
        {stem + dead + "-0", false, false},
        {stem + dead + "-0-", false, false},
        {stem + dead + "--5", false, false},
        {stem + "-0-5", false, false},
        {stem + "0-0-5", false, false},
        {stem + "99999999999999999999-0-5", false, false},
        {"drawing.tsl.tmp-" + dead + "-0-5", false, false},
        {stem + "x" + dead + "-0-5", false, false},
    };
    // Named like leftovers, but not files of a single link: a folder, a
    // second name of a file, a symbolic link to one.
    const std::string folderName = stem + dead + "-1-1";
    const std::string hardLink = stem + dead + "-2-2";
    const std::string symbolicLink = stem + dead + "-3-3";
    const std::vector<std::string> others = {folderName, hardLink, symbolicLink, "kept.tsl"};
    for (bool privileged : {true, false}) {
        TempFolder folder;
        ::chmod(folder.folder().c_str(), 0777);
        std::vector<std::string> held;
        for (const Case& c : cases) {
            spit(folder.path(c.name), "left");
            ::chmod(folder.path(c.name).c_str(), 0666);
            if (c.held) {
                held.push_back(folder.path(c.name));
            }
        }
        fs::create_directory(folder.folder() / folderName);
        spit(folder.path("kept.tsl"), "someone's");
        fs::create_hard_link(folder.folder() / "kept.tsl", folder.folder() / hardLink);
        fs::create_symlink("kept.tsl", folder.folder() / symbolicLink);
        LockingWriter writer(held);
        const std::string path = folder.path("drawing.tsl");
        // A save that fails removes nothing.
        EXPECT_THROW(replaceFile(path, [](const PieceSink&) -> bool { throw std::bad_alloc(); }), std::bad_alloc);
        EXPECT_EQ(listing(folder.folder()).size(), cases.size() + others.size());

        auto save = [&] { return replaceFile(path, "new") ? 1 : 0; };
        ASSERT_EQ(privileged ? save() : withoutPrivileges(save), 0);
        EXPECT_EQ(slurp(path), "new");
        for (const Case& c : cases) {
            EXPECT_EQ(fs::exists(folder.path(c.name)), !c.removed) << c.name << (privileged ? "" : " (unprivileged)");
        }
        for (const std::string& name : others) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(folder.folder() / name))) << name;
        }
        EXPECT_EQ(slurp(folder.path("kept.tsl")), "someone's");

        // Once their writer is gone, its files are leftovers too.
        writer.release();
        ASSERT_EQ(privileged ? save() : withoutPrivileges(save), 0);
        for (const Case& c : cases) {
            EXPECT_EQ(fs::exists(folder.path(c.name)), !c.removed && !c.held)
                << c.name << " after its writer ended" << (privileged ? "" : " (unprivileged)");
        }
    }
}

// The cleanup asks for a leftover's lock through a descriptor open for
// writing, as the writer holds its own: on a network file system (NFS) flock
// is a lock on the file's bytes, and an exclusive one needs a writable
// descriptor, so a cleanup that opened leftovers read-only would never remove
// one there. A local file system takes either, so what is checked here is the
// rule: how the cleanup opened the file of a writer still at work, which its
// close tells inotify.
TEST(FileStore, TheCleanupAsksALeftoversLockThroughADescriptorOpenForWriting)
{
    TempFolder folder;
    const std::string name = ".drawing.tsl.tmp-" + std::to_string(deadProcess()) + "-0-5";
    spit(folder.path(name), "left");
    LockingWriter writer({folder.path(name)});
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.folder().c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);
    ASSERT_EQ(replaceFile(folder.path("drawing.tsl"), "new"), std::nullopt);

    std::uint32_t closes = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && std::string(event->name) == name) {
                closes |= event->mask;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    EXPECT_EQ(closes, std::uint32_t{IN_CLOSE_WRITE})
        << "the cleanup did not open the leftover for writing, or not at all";
    EXPECT_TRUE(fs::exists(folder.path(name))) << "the file of a writer still at work was removed";
}

// Another program removes the fresh file while the save writes it (taking it
// for a leftover), puts its own file of that name in its place, or gives it a
// second name. The save fails and says so, the old file stays, and the other
// program's file is left alone.
TEST(FileStore, ASaveWhoseFreshFileIsTakenAwayFailsAndSaysSo)
{
    enum class Act { Remove, Replace, Link };
    struct Case {
        const char* what;
        Act act;
    };
    for (const Case& c : {Case{"removed", Act::Remove}, Case{"replaced", Act::Replace}, Case{"linked", Act::Link}}) {
        TempFolder folder;
        const std::string path = folder.path("drawing.tsl");
        spit(path, "old");
        std::string fresh;
        std::optional<FileError> error = replaceFile(path, [&](const PieceSink& sink) {
            sink("x 1 y 1 ");
            for (const std::string& name : listing(folder.folder())) {
                if (name.starts_with(".drawing.tsl.tmp-")) {
                    fresh = name;
                }
            }
            if (fresh.empty()) {
                ADD_FAILURE() << "no fresh file was written";
                return false;
            }
            if (c.act != Act::Link) {
                fs::remove(folder.folder() / fresh);
            }
            if (c.act == Act::Replace) {
                spit(folder.path(fresh), "theirs");
            }
            if (c.act == Act::Link) {
                fs::create_hard_link(folder.folder() / fresh, folder.folder() / "their-name");
            }
            return sink("x 1 y 1 x 1 y 1\n");
        });
        ASSERT_TRUE(error.has_value()) << c.what;
        EXPECT_EQ(error->reason,
                  "another program removed, replaced or linked the new file " + fresh + " while it was written")
            << c.what;
        EXPECT_EQ(slurp(path), "old") << c.what;
        const std::vector<std::vector<std::string>> left = {
            {"drawing.tsl"}, {fresh, "drawing.tsl"}, {"drawing.tsl", "their-name"}};
        EXPECT_EQ(listing(folder.folder()), left[static_cast<std::size_t>(c.act)]) << c.what;
        if (c.act == Act::Replace) {
            EXPECT_EQ(slurp(folder.path(fresh)), "theirs");
        }
    }
}

TEST(FileStore, LeftoversAreLookedForNextToTheFileALinkLeadsTo)
{
    TempFolder folder;
    fs::create_directories(folder.folder() / "real");
    fs::create_symlink("real/drawing.tsl", folder.folder() / "drawing.tsl");
    const std::string leftover = ".drawing.tsl.tmp-" + std::to_string(deadProcess()) + "-0-5";
    spit(folder.path("real/" + leftover), "left");
    spit(folder.path(leftover), "left");
    ASSERT_EQ(replaceFile(folder.path("drawing.tsl"), "new"), std::nullopt);
    EXPECT_EQ(listing(folder.folder() / "real"), std::vector<std::string>{"drawing.tsl"});
    EXPECT_TRUE(fs::exists(folder.path(leftover)));
}

// Where /proc is hidden (a container may hide it), the cleanup cannot open a
// leftover again through it; it opens the name again instead, and still
// removes what a dead writer left and nothing a writer at work holds.
TEST(FileStore, LeftoversAreRemovedWithoutProc)
{
    TempFolder folder;
    const std::string stem = ".drawing.tsl.tmp-" + std::to_string(deadProcess());
    const std::string left = stem + "-0-5";
    const std::string held = stem + "-1-5";
    spit(folder.path(left), "left");
    spit(folder.path(held), "held");
    LockingWriter writer({folder.path(held)});
    const int code = withoutProc([&] { return replaceFile(folder.path("drawing.tsl"), "new") ? 1 : 0; });
    if (code == NO_NAMESPACE) {
        GTEST_SKIP() << "no mount namespace can be made here to hide /proc in";
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(slurp(folder.path("drawing.tsl")), "new");
    EXPECT_EQ(listing(folder.folder()), (std::vector<std::string>{held, "drawing.tsl"}));
}

// A fresh file's name adds to the target's; where the target's name is near
// the longest a name may be, the fresh name still fits. Saves of such a file,
// directly or through a link, land, and remove their own leftovers but not
// those of a file whose long name begins alike.
TEST(FileStore, AFileWhoseNameIsAsLongAsNamesMayBeIsSaved)
{
    TempFolder folder;
    const long longest = ::pathconf(folder.folder().c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest, 40);
    const auto named = [&](std::size_t size, const std::string& end) {
        // Two-byte characters, so that a cut could fall within one.
        std::string name;
        while (name.size() + 2 + end.size() <= size) {
            name += "\xc3\xa9";
        }
        return name + std::string(size - name.size() - end.size(), 'x') + end;
    };
    const auto size = static_cast<std::size_t>(longest);
    const std::string longestName = named(size, ".tsl");
    const std::string oneShorter = named(size - 1, ".tsl");
    const std::string alike = named(size, ".sml");
    fs::create_directories(folder.folder() / "real");
    fs::create_symlink("real/" + oneShorter, folder.folder() / "link.tsl");
    for (const std::string& path : {folder.path(longestName), folder.path("link.tsl")}) {
        for (const char* content : {"first", "second"}) {
            ASSERT_EQ(replaceFile(path, content), std::nullopt) << path.size() << " bytes, " << content;
            EXPECT_EQ(slurp(path), content);
        }
    }
    EXPECT_TRUE(isLink(folder.path("link.tsl")));
    EXPECT_EQ(listing(folder.folder() / "real"), std::vector<std::string>{oneShorter});

    // What a writer killed mid-save leaves, here a second fresh file made
    // while the save of another writes its own.
    std::string theirs;
    ASSERT_EQ(replaceFile(folder.path(alike), "alike"), std::nullopt);
    ASSERT_EQ(replaceFile(folder.path(longestName),
                          [&](const PieceSink& sink) {
                              for (const std::string& name : listing(folder.folder())) {
                                  if (name.front() == '.') {
                                      theirs = name;
                                  }
                              }
                              return sink("third");
                          }),
              std::nullopt);
    ASSERT_FALSE(theirs.empty()) << "no fresh file was seen";
    EXPECT_LE(theirs.size(), size);
    ASSERT_NE(theirs.find('~'), std::string::npos) << theirs;
    const std::string leftover = theirs.substr(0, theirs.rfind('-')) + "-7";
    const std::string stem = leftover.substr(0, leftover.find(".tmp-") + 5);
    const std::string otherLeftover =
        stem.substr(0, stem.find('~')) + "~0123456789abcdef.tmp-" + leftover.substr(stem.size());
    spit(folder.path(leftover), "left");
    spit(folder.path(otherLeftover), "someone else's");
    ASSERT_EQ(replaceFile(folder.path(longestName), "fourth"), std::nullopt);
    EXPECT_EQ(slurp(folder.path(longestName)), "fourth");
    EXPECT_FALSE(fs::exists(folder.path(leftover)));
    EXPECT_TRUE(fs::exists(folder.path(otherLeftover)));
}

} // namespace
