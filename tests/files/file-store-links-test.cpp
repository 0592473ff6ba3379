// Tests of link resolution (files/file-store-links.cpp): saves through
// symbolic links, chains and links that lead nowhere, followed only where the
// kernel lets the saver follow them.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <variant>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "file-store-support.h"
#include "files/file-store.h"
#include "test-support.h"

using namespace filestoretest;

namespace {

TEST(FileStore, ReplacesTheFileBehindSymbolicLinksAndKeepsTheLinks)
{
    TempFolder folder;
    fs::create_directories(folder.folder() / "real");
    fs::create_directories(folder.folder() / "links");
    const std::string real = folder.path("real/drawing.tsl");
    spit(real, "old");
    ASSERT_EQ(::chmod(real.c_str(), 0604), 0);
    // links/near -> ../real/drawing.tsl (relative to the link's folder),
    // far -> links/near (a chain), absolute -> the file by its full path.
    fs::create_symlink("../real/drawing.tsl", folder.folder() / "links/near");
    fs::create_symlink("links/near", folder.folder() / "far");
    fs::create_symlink(fs::absolute(real), folder.folder() / "absolute");

    for (const char* name : {"links/near", "far", "absolute"}) {
        const std::string content = std::string("through ") + name;
        ASSERT_EQ(replaceFile(folder.path(name), content), std::nullopt) << name;
        EXPECT_EQ(slurp(real), content);
        EXPECT_EQ(modeOf(real), 0604u);
        EXPECT_TRUE(isLink(folder.path(name))) << name;
    }
    EXPECT_TRUE(isLink(folder.path("links/near")));
    EXPECT_EQ(listing(folder.folder() / "real"), std::vector<std::string>{"drawing.tsl"});

    // A link to a file not yet there creates that file; a save through it
    // that fails leaves nothing there.
    fs::create_symlink("real/later.tsl", folder.folder() / "dangling");
    EXPECT_EQ(replaceFile(folder.path("dangling"), [](const PieceSink&) { return false; }),
              FileError{std::strerror(ECANCELED)});
    EXPECT_EQ(listing(folder.folder() / "real"), std::vector<std::string>{"drawing.tsl"});
    ASSERT_EQ(replaceFile(folder.path("dangling"), "created"), std::nullopt);
    EXPECT_TRUE(isLink(folder.path("dangling")));
    EXPECT_EQ(slurp(folder.path("real/later.tsl")), "created");
}

// Sets fs.protected_symlinks for one scope, if it can, and puts the value it
// had back; one already set needs no writing (a read-only /proc/sys).
class ProtectedSymlinks {
public:
    ProtectedSymlinks()
    {
        std::ifstream in(SETTING);
        if (!std::getline(in, previous) || previous.empty()) {
            failure = std::string("it cannot be read: ") + std::strerror(errno);
            previous.clear();
            return;
        }
        if (previous == "1") {
            previous.clear();
        } else if (!write("1")) {
            failure = std::string("it cannot be written: ") + std::strerror(errno);
            previous.clear();
        }
    }
    ~ProtectedSymlinks()
    {
        if (!previous.empty()) {
            EXPECT_TRUE(write(previous)) << "fs.protected_symlinks was left at 1, not " << previous;
        }
    }
    ProtectedSymlinks(const ProtectedSymlinks&) = delete;
    ProtectedSymlinks& operator=(const ProtectedSymlinks&) = delete;

    // Why it could not be set, or nothing once it is.
    const std::optional<std::string>& notSet() const { return failure; }

private:
    static constexpr const char* SETTING = "/proc/sys/fs/protected_symlinks";

    static bool write(const std::string& value)
    {
        const int fd = ::open(SETTING, O_WRONLY | O_CLOEXEC);
        const bool written = fd >= 0 && ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
        if (fd >= 0) {
            ::close(fd);
        }
        return written;
    }

    std::string previous;
    std::optional<std::string> failure;
};

// A folder all may write to, with the sticky bit, owned by root, as a shared
// fonts folder is; with fs.protected_symlinks set (Debian's default) the
// kernel follows a link there only for the link's owner or the folder's. A
// link another user planted there makes a save fail as it makes cat fail,
// wherever it leads (the saver's own file, or one not yet there), and
// nothing is written; a link the saver may follow is followed and stays.
TEST(FileStore, ASaveFollowsALinkInASharedFolderOnlyWhereTheKernelWould)
{
    const NotRun notRun = withRootPowers(true, [] {
        NotRun notRun;
        [&] {
            const ProtectedSymlinks protection;
            if (protection.notSet()) {
                notRun = "fs.protected_symlinks cannot be set to 1 here: " + *protection.notSet();
                return;
            }
            constexpr uid_t ROOT = 0;
            constexpr uid_t PLANTER = 12345;
            struct Case {
                const char* what;
                uid_t linkOwner;
                bool asNobody; // the saver is nobody, not root
                bool targetExists;
                bool followed;
            };
            const std::vector<Case> cases = {
                {"another user's link to the saver's file", PLANTER, false, true, false},
                {"another user's link to a file not yet there", PLANTER, false, false, false},
                {"another user's link, saved by nobody", PLANTER, true, true, false},
                {"the saver's own link", ROOT, false, true, true},
                {"the saver's own link to a file not yet there", ROOT, false, false, true},
                {"the saver's own link, saved by nobody", NOBODY, true, true, true},
                {"the folder owner's link, saved by nobody", ROOT, true, false, true},
            };
            for (const Case& c : cases) {
                TempFolder folder;
                ::chmod(folder.folder().c_str(), 0755);
                const fs::path shared = folder.folder() / "shared";
                const fs::path home = folder.folder() / "home";
                fs::create_directory(shared);
                fs::create_directory(home);
                ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
                const uid_t saver = c.asNobody ? NOBODY : ROOT;
                const gid_t saverGroup = c.asNobody ? NOGROUP : 0;
                ASSERT_EQ(::chown(home.c_str(), saver, saverGroup), 0);
                const std::string target = (home / "drawing.tsl").string();
                if (c.targetExists) {
                    spit(target, "mine\n");
                    ASSERT_EQ(::chown(target.c_str(), saver, saverGroup), 0);
                }
                const std::string link = (shared / "drawing.tsl").string();
                fs::create_symlink("../home/drawing.tsl", link);
                ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, static_cast<gid_t>(-1)), 0);

                auto save = [&] {
                    const std::optional<FileError> error = replaceFile(link, "new\n");
                    return !error ? 0 : error->reason == std::strerror(EACCES) ? 1 : 2;
                };
                const int code = c.asNobody ? withoutPrivileges(save) : save();
                EXPECT_EQ(code, c.followed ? 0 : 1) << c.what;
                EXPECT_TRUE(isLink(link)) << c.what;
                EXPECT_EQ(listing(shared), std::vector<std::string>{"drawing.tsl"}) << c.what;
                if (c.followed) {
                    EXPECT_EQ(slurp(target), "new\n") << c.what;
                } else if (c.targetExists) {
                    EXPECT_EQ(slurp(target), "mine\n") << c.what;
                }
                EXPECT_EQ(listing(home), c.followed || c.targetExists ? std::vector<std::string>{"drawing.tsl"}
                                                                      : std::vector<std::string>{})
                    << c.what;
            }
        }();
        return notRun;
    });
    if (notRun) {
        GTEST_SKIP() << *notRun;
    }
}

// A save through a link that leads nowhere, where another program makes
// the file it leads to in the moment between the save's look and its open:
// the file found is saved as any existing file is, its owner and mode kept,
// and a failing save leaves it where it is.
TEST(FileStore, ASaveThroughALinkToAFileMadeMeanwhileTakesThatFileAsFound)
{
    const ScopedUmask umask(022);
    struct Case {
        const char* what;
        Ownership made;
        std::string content;
        bool gives; // the producer hands over the whole content, else it gives up
    };
    const uid_t me = ::geteuid();
    const gid_t myGroup = ::getegid();
    std::vector<Case> cases = {
        {"ours, narrower than the umask", {me, myGroup, 0604}, "theirs\n", true},
        {"ours, the save giving up", {me, myGroup, 0604}, "theirs\n", false},
    };
    if (me == 0) {
        cases.push_back({"another user's", {NOBODY, NOGROUP, 0640}, "theirs\n", true});
        cases.push_back({"another user's, empty, the save giving up", {NOBODY, NOGROUP, 0640}, "", false});
    }
    for (const Case& c : cases) {
        TempFolder folder;
        fs::create_directories(folder.folder() / "real");
        const std::string link = folder.path("drawing.tsl");
        const std::string real = folder.path("real/later.tsl");
        fs::create_symlink("real/later.tsl", link);
        const Traced traced = runTraced(
            [&] {
                const std::optional<FileError> error =
                    c.gives ? replaceFile(link, "new\n") : replaceFile(link, [](const PieceSink&) { return false; });
                return error ? error->reason : std::string("saved");
            },
            [](const __ptrace_syscall_info& call) {
                return call.entry.nr == SYS_openat && (call.entry.args[2] & O_CREAT) != 0 &&
                       (call.entry.args[2] & O_EXCL) == 0;
            },
            [&] {
                const int fd = ::open(real.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                EXPECT_GE(fd, 0);
                EXPECT_EQ(::write(fd, c.content.data(), c.content.size()), static_cast<ssize_t>(c.content.size()));
                EXPECT_EQ(::fchown(fd, c.made.owner, c.made.group), 0);
                EXPECT_EQ(::fchmod(fd, c.made.mode), 0);
                ::close(fd);
                return false;
            });
        if (!traced.traced) {
            GTEST_SKIP() << "this process may not trace its children";
        }
        ASSERT_EQ(traced.acted, 1) << c.what;
        EXPECT_TRUE(isLink(link)) << c.what;
        ASSERT_TRUE(fs::exists(real)) << c.what;
        EXPECT_EQ(ownershipOf(real), c.made) << c.what;
        if (c.gives) {
            EXPECT_EQ(traced.answer, "saved") << c.what;
            EXPECT_EQ(slurp(real), "new\n") << c.what;
        } else {
            EXPECT_EQ(traced.answer, std::strerror(ECANCELED)) << c.what;
            EXPECT_EQ(slurp(real), c.content) << c.what;
        }
        EXPECT_EQ(listing(folder.folder() / "real"), std::vector<std::string>{"later.tsl"}) << c.what;
    }
}

} // namespace
