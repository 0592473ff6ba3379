#include "files/file-store.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <variant>

#include <gtest/gtest.h>

#include "files/drawing-file.h"
#include "files/drawing-text.h"
#include "test-support.h"

namespace fs = std::filesystem;
using testsupport::listing;
using testsupport::slurp;
using testsupport::spit;
using testsupport::TempFolder;

namespace {

mode_t modeOf(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The whole content through the piece reader, or why it could not be read.
std::variant<std::string, FileError> readFile(const std::string& path)
{
    std::string content;
    if (std::optional<FileError> error = readFilePieces(path, [&](std::string_view piece) {
            content.append(piece);
            return true;
        })) {
        return *error;
    }
    return content;
}

bool isLink(const std::string& path) { return fs::is_symlink(fs::symlink_status(path)); }

// Sets the umask for one scope.
struct ScopedUmask {
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous); }
    mode_t previous;
};

// A drawing text of some megabytes, different for each seed.
std::string bigText(int seed)
{
    std::vector<Triangle> triangles;
    for (int i = 0; i < 200000; ++i) {
        float v = static_cast<float>((i * 7919 + seed) % 15) / 15.0f;
        triangles.push_back({{v, -v}, {v / 3.0f, seed + 0.5f}, {-v / 7.0f, v}});
    }
    return drawingText(TriangleList(triangles.begin(), triangles.end()));
}

TEST(FileStore, ReplaceWritesTheContentAndLeavesNothingElse)
{
    TempFolder folder;
    const std::string path = folder.path("drawing.tsl");
    ASSERT_EQ(replaceFile(path, "first\n"), std::nullopt);
    EXPECT_EQ(slurp(path), "first\n");
    ASSERT_EQ(replaceFile(path, "second, longer\n"), std::nullopt);
    EXPECT_EQ(slurp(path), "second, longer\n");
    ASSERT_EQ(replaceFile(path, ""), std::nullopt);
    EXPECT_EQ(slurp(path), "");
    EXPECT_EQ(listing(folder.folder()), std::vector<std::string>{"drawing.tsl"});
}

TEST(FileStore, NewFileTakesTheUmaskAndExistingFileKeepsItsBits)
{
    TempFolder folder;
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        ScopedUmask scoped(mask);
        const std::string path = folder.path("new-" + std::to_string(mask));
        ASSERT_EQ(replaceFile(path, "x"), std::nullopt);
        EXPECT_EQ(modeOf(path), 0666 & ~mask) << std::oct << mask;
    }
    ScopedUmask scoped(022);
    for (mode_t mode : {mode_t{0640}, mode_t{0600}, mode_t{0444}, mode_t{0777}}) {
        const std::string path = folder.path("old-" + std::to_string(mode));
        spit(path, "old");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_EQ(replaceFile(path, "new"), std::nullopt);
        EXPECT_EQ(slurp(path), "new");
        EXPECT_EQ(modeOf(path), mode) << std::oct << mode;
    }
}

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

TEST(FileStore, FailuresTellTheReasonAndChangeNothing)
{
    TempFolder folder;
    spit(folder.path("plain"), "a file, not a folder");
    fs::create_directories(folder.folder() / "folder");
    fs::create_symlink("loop-b", folder.folder() / "loop-a");
    fs::create_symlink("loop-a", folder.folder() / "loop-b");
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
    EXPECT_TRUE(listing(folder.folder() / "folder").empty());
    EXPECT_EQ(slurp(folder.path("plain")), "a file, not a folder");
}

constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;
constexpr gid_t MEMBER = 4242;   // a group the unprivileged saver may be in
constexpr gid_t STRANGER = 4343; // one it is not in

// Runs check in a child process without root's privileges (as "nobody" when
// the tests run as root, since root ignores permission bits, and then in the
// given supplementary groups); gives the child's exit code.
int withoutPrivileges(const std::function<int()>& check, const std::vector<gid_t>& groups = {})
{
    pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && ((!groups.empty() && ::setgroups(groups.size(), groups.data()) != 0) ||
                                 ::setgid(NOGROUP) != 0 || ::setuid(NOBODY) != 0)) {
            ::_exit(100);
        }
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST(FileStore, PermissionsOfFileAndFolderAreRespected)
{
    TempFolder folder;
    const fs::path open = folder.folder() / "open";
    const fs::path closed = folder.folder() / "closed";
    fs::create_directories(open);
    fs::create_directories(closed);
    for (const char* name : {"writable.tsl", "read-only.tsl"}) {
        spit((open / name).string(), "old");
        spit((closed / name).string(), "old");
    }
    ::chmod((open / "writable.tsl").c_str(), 0666);
    ::chmod((open / "read-only.tsl").c_str(), 0444);
    ::chmod((closed / "writable.tsl").c_str(), 0666);
    ::chmod(folder.folder().c_str(), 0777);
    ::chmod(open.c_str(), 0777);
    ::chmod(closed.c_str(), 0555);

    struct Case {
        fs::path path;
        int error; // 0 for success
    };
    const std::vector<Case> cases = {
        {open / "writable.tsl", 0},        {open / "read-only.tsl", EACCES}, {open / "new.tsl", 0},
        {closed / "writable.tsl", EACCES}, {closed / "new.tsl", EACCES},
    };
    for (const Case& c : cases) {
        int code = withoutPrivileges([&] {
            std::optional<FileError> error = replaceFile(c.path.string(), "new");
            if (c.error == 0) {
                return error ? 1 : 0;
            }
            return error && error->reason == std::strerror(c.error) ? 0 : 2;
        });
        EXPECT_EQ(code, 0) << c.path;
        if (c.error == 0 || c.path.filename() != "new.tsl") {
            EXPECT_EQ(slurp(c.path.string()), c.error == 0 ? "new" : "old") << c.path;
        }
    }
    EXPECT_EQ(modeOf((open / "writable.tsl").string()), 0666u);
    EXPECT_EQ(listing(open), (std::vector<std::string>{"new.tsl", "read-only.tsl", "writable.tsl"}));
    EXPECT_EQ(listing(closed), (std::vector<std::string>{"read-only.tsl", "writable.tsl"}));
    ::chmod(closed.c_str(), 0755);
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
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to make links of other users and to set fs.protected_symlinks";
    }
    const ProtectedSymlinks protection;
    if (protection.notSet()) {
        GTEST_SKIP() << "fs.protected_symlinks cannot be set to 1 here: " << *protection.notSet();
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
        EXPECT_EQ(listing(home),
                  c.followed || c.targetExists ? std::vector<std::string>{"drawing.tsl"} : std::vector<std::string>{})
            << c.what;
    }
}

// The file-size limit makes a real write fail part-way through, in a child
// so that the limit does not outlive the test.
TEST(FileStore, WriteFailingPartWayKeepsTheOldContent)
{
    TempFolder folder;
    const std::string path = folder.path("drawing.tsl");
    const std::string old = "x 0 y 0 x 0 y 0 x 0 y 0\n";
    spit(path, old);
    const std::string content = bigText(1);

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1 << 20, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::optional<FileError> error = replaceFile(path, content);
        std::string reason = error ? error->reason : "";
        ssize_t ignored = ::write(report[1], reason.data(), reason.size());
        (void)ignored;
        ::_exit(error ? 0 : 1);
    }
    ::close(report[1]);
    char buffer[256] = {};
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
        ASSERT_EQ(replaceFile(path, old), std::nullopt);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            ssize_t ignored = ::write(ready[1], "!", 1);
            (void)ignored;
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
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        const std::string now = slurp(path);
        EXPECT_TRUE(now == old || now == content) << "after " << delayMs << " ms the file holds " << now.size()
                                                  << " bytes, old " << old.size() << ", new " << content.size();
        // Whatever the kill left behind is a temporary file; the drawing is whole.
        for (const std::string& name : listing(folder.folder())) {
            if (name != "drawing.tsl") {
                ++killedMidSave;
                fs::remove(folder.folder() / name);
            }
        }
    }
    EXPECT_GT(killedMidSave, 0) << "no kill landed during a save, so the test proved nothing";
}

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

// Something at a path that is not a regular file, made for one test.
struct Special {
    const char* what;
    std::string path;
    std::string reason;
};

// A FIFO, a socket, a folder and a character device, each behind a symbolic
// link too. The device is made here when we may (root usually may), so that
// a fault could only ever replace a node of our own and not /dev/null.
std::vector<Special> makeSpecials(const TempFolder& folder)
{
    std::vector<Special> specials;
    const std::string fifo = folder.path("fifo");
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    specials.push_back({"FIFO", fifo, "not a regular file but a FIFO"});

    const std::string socketPath = folder.path("socket");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (socketPath.size() < sizeof address.sun_path &&
        ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        specials.push_back({"socket", socketPath, "not a regular file but a socket"});
    }
    ::close(sock);

    fs::create_directories(folder.folder() / "folder");
    specials.push_back({"folder", folder.path("folder"), std::strerror(EISDIR)});

    const std::string device = folder.path("null-device");
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        specials.push_back({"character device", device, "not a regular file but a character device"});
    } else if (::geteuid() != 0) {
        // Without privileges /dev cannot be written anyway.
        specials.push_back({"/dev/full", "/dev/full", "not a regular file but a character device"});
    }

    const std::size_t direct = specials.size();
    for (std::size_t i = 0; i < direct; ++i) {
        const std::string link = folder.path("link-to-" + std::to_string(i));
        fs::create_symlink(specials[i].path, link);
        specials.push_back({specials[i].what, link, specials[i].reason});
    }
    return specials;
}

fs::file_type typeOf(const std::string& path) { return fs::status(path).type(); }

TEST(FileStore, OnlyARegularFileIsReplaced)
{
    TempFolder folder;
    const std::vector<Special> specials = makeSpecials(folder);
    ASSERT_GE(specials.size(), 6u);
    const std::vector<std::string> before = listing(folder.folder());
    for (const Special& s : specials) {
        const fs::file_type type = typeOf(s.path);
        std::optional<FileError> error = replaceFile(s.path, "x 1 y 1 x 1 y 1 x 1 y 1\n");
        ASSERT_TRUE(error.has_value()) << s.what << " at " << s.path;
        EXPECT_EQ(error->reason, s.reason) << s.path;
        EXPECT_EQ(typeOf(s.path), type) << s.path;
    }
    EXPECT_EQ(listing(folder.folder()), before);
    EXPECT_TRUE(listing(folder.folder() / "folder").empty());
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

TEST(FileStore, StreamedContentIsWrittenWholeAndAFailingProducerChangesNothing)
{
    TempFolder folder;
    const std::string path = folder.path("drawing.tsl");
    ASSERT_EQ(replaceFile(path,
                          [](const PieceSink& sink) {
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
    for (int pieces : {0, 1, 3}) {
        const std::optional<FileError> error = replaceFile(path, [&](const PieceSink& sink) {
            for (int i = 0; i < pieces; ++i) {
                EXPECT_TRUE(sink(std::string(READ_PIECE, 'x')));
            }
            return false;
        });
        EXPECT_EQ(error, FileError{std::strerror(ECANCELED)}) << pieces << " pieces";
        EXPECT_EQ(slurp(path), "old\n") << pieces << " pieces";
        EXPECT_EQ(listing(folder.folder()), std::vector<std::string>{"drawing.tsl"}) << pieces << " pieces";
    }
}

// The id of a process that has ended and been waited for.
pid_t deadProcess()
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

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

// While the load reads its first piece, another process appends to the file
// several times what it held; the load gives what the file held when opened.
TEST(FileStore, ALoadReadsTheFileAsItWasWhenOpened)
{
    TempFolder folder;
    const std::string path = folder.path("drawing.tsl");
    const std::string content = bigText(6);
    ASSERT_GT(content.size(), 4 * READ_PIECE);
    spit(path, content);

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
    ASSERT_EQ(readFilePieces(path,
                             [&](std::string_view piece) {
                                 if (read.empty()) {
                                     char byte = '!';
                                     EXPECT_EQ(::write(go[1], &byte, 1), 1);
                                     EXPECT_EQ(::read(done[0], &byte, 1), 1);
                                     grown = byte == '!';
                                 }
                                 read.append(piece);
                                 return true;
                             }),
              std::nullopt);
    ::waitpid(appender, nullptr, 0);
    for (int fd : {go[0], go[1], done[0], done[1]}) {
        ::close(fd);
    }
    ASSERT_TRUE(grown) << "the other process could not append";
    EXPECT_EQ(fs::file_size(path), 5 * content.size());
    EXPECT_EQ(read.size(), content.size());
    EXPECT_TRUE(read == content);
}

// Another program changes the file between the pieces of a load, after the
// first one: the load fails and says so, whether the file was cut (to a
// third at a line end, or by a few bytes), rewritten in place at its size,
// or replaced or removed by name; only a file that grew is read as it was
// when opened.
TEST(FileStore, ALoadOfAFileChangedWhileItIsReadFailsAndSaysSo)
{
    const std::string content = bigText(7);
    ASSERT_GT(content.size(), 4 * READ_PIECE);
    const std::size_t third = content.find('\n', content.size() / 3) + 1;
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
        bool whole; // read as it was when opened
    };
    const std::vector<Case> cases = {
        {"cut to a third at a line end", [&](const std::string& p) { fs::resize_file(p, third); }, false},
        {"cut by a few bytes", [&](const std::string& p) { fs::resize_file(p, content.size() - 5); }, false},
        {"cut to nothing", [&](const std::string& p) { fs::resize_file(p, 0); }, false},
        {"rewritten in place at its size",
         [&](const std::string& p) {
             std::string other = content;
             std::reverse(other.begin(), other.end());
             // Writes may come within the clock's resolution of the open.
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             spit(p, other);
         },
         false},
        {"replaced by another file",
         [&](const std::string& p) {
             spit(p + ".new", content);
             fs::rename(p + ".new", p);
         },
         false},
        {"removed", [&](const std::string& p) { fs::remove(p); }, false},
        {"grown", [&](const std::string& p) { std::ofstream(p, std::ios::app) << content; }, true},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const std::string path = folder.path("drawing.tsl");
        spit(path, content);
        std::string read;
        const std::optional<FileError> error = readFilePieces(path, [&](std::string_view piece) {
            if (read.empty()) {
                c.change(path);
            }
            read.append(piece);
            return true;
        });
        if (c.whole) {
            EXPECT_EQ(error, std::nullopt) << c.what;
            EXPECT_TRUE(read == content) << c.what;
        } else {
            EXPECT_EQ(error, FileError{"the file changed while it was read"}) << c.what;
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

struct Ownership {
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool operator==(const Ownership&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Ownership& o)
{
    return out << o.owner << ":" << o.group << " " << std::oct << o.mode << std::dec;
}

Ownership ownershipOf(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// Root gives the new file the old one's owner and group; anyone else keeps
// a group they belong to and, where they may give neither, saves as for a
// new file.
TEST(FileStore, AReplacedFileKeepsItsOwnerAndGroupWhereTheSaverMayGiveThem)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make files of other owners";
    }
    struct Case {
        const char* what;
        Ownership before;
        bool asRoot;
        Ownership after;
    };
    const std::vector<Case> cases = {
        {"root saves another's file", {12345, 23456, 0640}, true, {12345, 23456, 0640}},
        {"root keeps the set-id bits", {12345, 23456, 06755}, true, {12345, 23456, 06755}},
        {"root saves a file of nobody", {NOBODY, NOGROUP, 0600}, true, {NOBODY, NOGROUP, 0600}},
        {"a member keeps the group", {0, MEMBER, 0664}, false, {NOBODY, MEMBER, 0664}},
        {"a stranger to the group", {0, STRANGER, 0666}, false, {NOBODY, NOGROUP, 0666}},
        {"the owner saves", {NOBODY, MEMBER, 0644}, false, {NOBODY, MEMBER, 0644}},
        // A write by anyone but root clears the set-id bits, so they are
        // given once the content is written.
        {"the owner keeps the set-id bits", {NOBODY, MEMBER, 06775}, false, {NOBODY, MEMBER, 06775}},
        // The group the saver gives never had access: it gets what others had.
        {"a stranger to a group that had more than others", {0, STRANGER, 0662}, false, {NOBODY, NOGROUP, 0622}},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        ::chmod(folder.folder().c_str(), 0777);
        const std::string path = folder.path("drawing.tsl");
        spit(path, "old");
        ASSERT_EQ(::chown(path.c_str(), c.before.owner, c.before.group), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.before.mode), 0);
        auto save = [&] { return replaceFile(path, "new") ? 1 : 0; };
        ASSERT_EQ(c.asRoot ? save() : withoutPrivileges(save, {MEMBER}), 0) << c.what;
        EXPECT_EQ(slurp(path), "new") << c.what;
        EXPECT_EQ(ownershipOf(path), c.after) << c.what;
        EXPECT_EQ(listing(folder.folder()), std::vector<std::string>{"drawing.tsl"}) << c.what;
    }
}

// An entry of a POSIX ACL, and the ACL as the kernel stores it in the
// attributes system.posix_acl_access and system.posix_acl_default.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
};

constexpr std::uint16_t ACL_OWNER = 0x01, ACL_NAMED_USER = 0x02, ACL_OWNING_GROUP = 0x04, ACL_MASK_ENTRY = 0x10,
                        ACL_OTHERS = 0x20;
constexpr std::uint32_t NO_ID = 0xffffffff;

std::string aclValue(const std::vector<AclEntry>& entries)
{
    std::string value;
    const auto little = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            value.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        }
    };
    little(2, 4); // the format's version
    for (const AclEntry& e : entries) {
        little(e.tag, 2);
        little(e.perm, 2);
        little(e.id, 4);
    }
    return value;
}

// The value of an attribute of the file at path, or nothing if it has none.
std::optional<std::string> attributeOf(const std::string& path, const std::string& name)
{
    std::string value(65536, '\0');
    const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (size < 0) {
        EXPECT_EQ(errno, ENODATA) << name << " of " << path;
        return std::nullopt;
    }
    value.resize(static_cast<std::size_t>(size));
    return value;
}

bool setAttribute(const std::string& path, const std::string& name, const std::string& value)
{
    return ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// Makes every attempt of this process to set or remove an attribute of an
// open file fail, as on a file system that keeps none.
bool refuseAttributes()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsetxattr, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fremovexattr, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// What says who may use a file: its owner, group and mode and its
// attributes, the ACL among them.
struct Access {
    Ownership ownership;
    std::optional<std::string> acl;
    std::vector<std::pair<std::string, std::optional<std::string>>> attributes;
    bool operator==(const Access&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Access& a)
{
    out << a.ownership << (a.acl ? " with an ACL of " + std::to_string(a.acl->size()) + " bytes" : " without ACL");
    for (const auto& [name, value] : a.attributes) {
        out << ", " << name << "=" << value.value_or("(none)");
    }
    return out;
}

Access accessOf(const std::string& path, const std::vector<std::pair<std::string, std::string>>& attributes)
{
    Access access{ownershipOf(path), attributeOf(path, "system.posix_acl_access"), {}};
    for (const auto& attribute : attributes) {
        access.attributes.emplace_back(attribute.first, attributeOf(path, attribute.first));
    }
    return access;
}

// A save gives the new file the old one's ACL and extended attributes with
// its mode, so that nobody gains access: the group bits of a file with an
// ACL are its mask, not the group's entry, and an ACL the fresh file took
// from its folder's default ACL must not stay. Where an ACL or attribute
// cannot be given, the save fails and the old file stays as it was.
TEST(FileStore, ASaveKeepsTheACLAndAttributesAndNeverWidensAccess)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the cases need files of other owners and trusted attributes, which only root can make";
    }
    {
        TempFolder probe;
        spit(probe.path("probe"), "");
        const std::string acl = aclValue({{ACL_OWNER, 6, NO_ID}, {ACL_OWNING_GROUP, 0, NO_ID}, {ACL_OTHERS, 0, NO_ID}});
        if (!setAttribute(probe.path("probe"), "system.posix_acl_access", acl) ||
            !setAttribute(probe.path("probe"), "user.probe", "1")) {
            GTEST_SKIP() << "the file system under " << probe.folder()
                         << " keeps no ACLs or user attributes: " << std::strerror(errno);
        }
    }
    // The file: 0600 with user:nobody:rw- and group::---, so that
    // ls shows -rw-rw---- (the mask) while the group may do nothing.
    const std::vector<AclEntry> nobodyMayWrite = {{ACL_OWNER, 6, NO_ID},
                                                  {ACL_NAMED_USER, 6, NOBODY},
                                                  {ACL_OWNING_GROUP, 0, NO_ID},
                                                  {ACL_MASK_ENTRY, 6, NO_ID},
                                                  {ACL_OTHERS, 0, NO_ID}};
    const std::vector<AclEntry> rootMayRead = {{ACL_OWNER, 6, NO_ID},
                                               {ACL_NAMED_USER, 4, 0},
                                               {ACL_OWNING_GROUP, 0, NO_ID},
                                               {ACL_MASK_ENTRY, 4, NO_ID},
                                               {ACL_OTHERS, 0, NO_ID}};
    using Attributes = std::vector<std::pair<std::string, std::string>>;
    const Attributes origin = {{"user.origin", "drawn by hand"}};
    const std::string refusedAcl =
        "the old file's ACL cannot be given to the new file: " + std::string(std::strerror(EOPNOTSUPP));
    struct Case {
        const char* what;
        Ownership before;
        std::vector<AclEntry> acl; // none when empty
        Attributes attributes;
        bool folderDefaultAcl; // the folder gives new files user:nobody:rwx
        bool asNobody;         // saved by nobody rather than root
        bool refused;          // the file system takes no attributes
        std::string failure;   // empty when the save succeeds
        // Where the saved file differs: nobody gave its own group.
        std::optional<Ownership> after = std::nullopt;
        std::vector<AclEntry> aclAfter = {};
    };
    const std::vector<Case> cases = {
        {"mode bits only", {0, 0, 0640}, {}, {}, false, false, false, ""},
        {"mode bits only, in a folder with a default ACL", {0, 0, 0640}, {}, {}, true, false, false, ""},
        {"an ACL whose mask is wider than the group", {0, 0, 0660}, nobodyMayWrite, {}, false, false, false, ""},
        {"an ACL, in a folder with a default ACL", {0, 0, 0660}, nobodyMayWrite, {}, true, false, false, ""},
        {"an ACL and set-id bits", {12345, 23456, 06660}, nobodyMayWrite, origin, false, false, false, ""},
        {"a user attribute", {0, 0, 0644}, {}, origin, false, false, false, ""},
        {"a trusted attribute",
         {0, 0, 0600},
         {},
         {{"trusted.note", std::string("\0binary\xff", 8)}},
         false,
         false,
         false,
         ""},
        {"several attributes and an ACL, saved by the owner",
         {NOBODY, NOGROUP, 0640},
         rootMayRead,
         {{"user.a", "1"}, {"user.b", ""}, {"user.c", std::string(3000, 'c')}},
         false,
         true,
         false,
         ""},
        {"mode bits only, where attributes are refused", {0, 0, 0640}, {}, {}, false, false, true, ""},
        {"an ACL that cannot be given", {0, 0, 0660}, nobodyMayWrite, {}, false, false, true, refusedAcl},
        {"an ACL that cannot be given, saved by the owner",
         {NOBODY, NOGROUP, 0660},
         rootMayRead,
         {},
         false,
         true,
         true,
         refusedAcl},
        {"a user attribute that cannot be given",
         {0, 0, 0644},
         {},
         origin,
         false,
         false,
         true,
         "the old file's attribute user.origin cannot be given to the new file: " +
             std::string(std::strerror(EOPNOTSUPP))},
        // Nobody may write through its entry but is not in the group; the
        // group nobody gives (its own) gets what others had, nothing.
        {"an ACL, saved by a named user who is not in the group",
         {0, STRANGER, 0660},
         {{ACL_OWNER, 6, NO_ID},
          {ACL_NAMED_USER, 6, NOBODY},
          {ACL_OWNING_GROUP, 4, NO_ID},
          {ACL_MASK_ENTRY, 6, NO_ID},
          {ACL_OTHERS, 0, NO_ID}},
         origin,
         false,
         true,
         false,
         "",
         Ownership{NOBODY, NOGROUP, 0660},
         {{ACL_OWNER, 6, NO_ID},
          {ACL_NAMED_USER, 6, NOBODY},
          {ACL_OWNING_GROUP, 0, NO_ID},
          {ACL_MASK_ENTRY, 6, NO_ID},
          {ACL_OTHERS, 0, NO_ID}}},
        {"a default ACL that cannot be taken off",
         {0, 0, 0640},
         {},
         {},
         true,
         false,
         true,
         "the ACL the new file took from its folder cannot be removed: " + std::string(std::strerror(EOPNOTSUPP))},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        ::chmod(folder.folder().c_str(), 0777);
        const std::string path = folder.path("drawing.tsl");
        spit(path, "old");
        ASSERT_EQ(::chown(path.c_str(), c.before.owner, c.before.group), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.before.mode), 0);
        if (!c.acl.empty()) {
            ASSERT_TRUE(setAttribute(path, "system.posix_acl_access", aclValue(c.acl))) << c.what;
            // Setting the ACL sets the group bits to the mask and, for a
            // group root is not in, may clear set-group-id.
            ASSERT_EQ(::chmod(path.c_str(), c.before.mode), 0);
        }
        for (const auto& [name, value] : c.attributes) {
            ASSERT_TRUE(setAttribute(path, name, value)) << c.what << ": " << name;
        }
        if (c.folderDefaultAcl) {
            ASSERT_TRUE(setAttribute(folder.folder().string(), "system.posix_acl_default",
                                     aclValue({{ACL_OWNER, 7, NO_ID},
                                               {ACL_NAMED_USER, 7, NOBODY},
                                               {ACL_OWNING_GROUP, 7, NO_ID},
                                               {ACL_MASK_ENTRY, 7, NO_ID},
                                               {ACL_OTHERS, 7, NO_ID}})));
        }
        const Access before = accessOf(path, c.attributes);
        ASSERT_EQ(before.ownership, c.before) << c.what;
        ASSERT_EQ(before.acl.has_value(), !c.acl.empty()) << c.what;

        // The save runs in a child, which may then give up privileges or
        // have attributes refused, and hands back its failure.
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            if ((c.asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(NOGROUP) != 0 || ::setuid(NOBODY) != 0)) ||
                (c.refused && !refuseAttributes())) {
                ::_exit(1);
            }
            const std::optional<FileError> error = replaceFile(path, "new");
            const std::string reason = error ? error->reason : "";
            ssize_t ignored = ::write(report[1], reason.data(), reason.size());
            (void)ignored;
            ::_exit(0);
        }
        ::close(report[1]);
        std::string reason;
        char buffer[512];
        for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) {
            reason.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(report[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": the child could not start";

        EXPECT_EQ(reason, c.failure) << c.what;
        EXPECT_EQ(slurp(path), c.failure.empty() ? "new" : "old") << c.what;
        Access expected = before;
        if (c.failure.empty() && c.after) {
            expected.ownership = *c.after;
            expected.acl = aclValue(c.aclAfter);
        }
        EXPECT_EQ(accessOf(path, c.attributes), expected) << c.what;
        EXPECT_EQ(listing(folder.folder()), std::vector<std::string>{"drawing.tsl"}) << c.what;
    }
}

// What a child process traced by this one answered: act runs here while
// the child is stopped on entering a system call that stopAt picks, and
// the child goes on untraced once act answers false. This puts another program's change
// at one exact point of a save or load, where no callback of ours runs.
struct Traced {
    bool traced = false; // the kernel let us trace the child
    int acted = 0;       // times
    std::string answer;
};

Traced runTraced(const std::function<std::string()>& work,
                 const std::function<bool(const __ptrace_syscall_info&)>& stopAt, const std::function<bool()>& act)
{
    int answer[2];
    EXPECT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            ::_exit(77);
        }
        ::raise(SIGSTOP);
        const std::string text = work();
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t written = ::write(answer[1], text.data() + at, text.size() - at);
            if (written <= 0) {
                ::_exit(1);
            }
            at += static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(answer[1]);
    Traced traced;
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
        traced.traced = true;
        EXPECT_EQ(::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
        // The first stop is the child's own SIGSTOP, not passed on.
        long signal = 0;
        while (::ptrace(PTRACE_SYSCALL, child, nullptr, signal) == 0 && ::waitpid(child, &status, 0) == child &&
               WIFSTOPPED(status)) {
            signal = WSTOPSIG(status) == (SIGTRAP | 0x80) ? 0 : WSTOPSIG(status);
            __ptrace_syscall_info info{};
            if (signal == 0 && ::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY && stopAt(info)) {
                ++traced.acted;
                if (!act()) {
                    EXPECT_EQ(::ptrace(PTRACE_DETACH, child, nullptr, 0), 0);
                    break;
                }
            }
        }
    }
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(answer[0], buffer, sizeof buffer)) > 0) {
        traced.answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(answer[0]);
    ::waitpid(child, &status, 0);
    return traced;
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
