#pragma once

// What the tests of the file store's parts share: small file helpers, a
// drawing text of some megabytes, the specials, running a check without
// root's privileges, and a traced child for changes at one exact point.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files/drawing-text.h"
#include "files/file-store.h"
#include "test-support.h"

namespace filestoretest {

namespace fs = std::filesystem;
using testsupport::listing;
using testsupport::slurp;
using testsupport::spit;
using testsupport::TempFolder;

inline mode_t modeOf(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The whole content through the piece reader, or why it could not be read.
inline std::variant<std::string, FileError> readFile(const std::string& path)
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

inline bool isLink(const std::string& path) { return fs::is_symlink(fs::symlink_status(path)); }

// Sets the umask for one scope.
struct ScopedUmask {
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous); }
    mode_t previous;
};

// A drawing text of some megabytes, different for each seed.
inline std::string bigText(int seed)
{
    std::vector<Triangle> triangles;
    for (int i = 0; i < 200000; ++i) {
        float v = static_cast<float>((i * 7919 + seed) % 15) / 15.0f;
        triangles.push_back({{v, -v}, {v / 3.0f, seed + 0.5f}, {-v / 7.0f, v}});
    }
    return drawingText(TriangleList(triangles.begin(), triangles.end()));
}

inline constexpr uid_t NOBODY = 65534;
inline constexpr gid_t NOGROUP = 65534;
inline constexpr gid_t MEMBER = 4242;   // a group the unprivileged saver may be in
inline constexpr gid_t STRANGER = 4343; // one it is not in

// Runs check in a child process without root's privileges (as "nobody" when
// the tests run as root, since root ignores permission bits, and then in the
// given supplementary groups); gives the child's exit code.
inline int withoutPrivileges(const std::function<int()>& check, const std::vector<gid_t>& groups = {})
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

// Writes text to a file of /proc; false if it cannot.
inline bool writeProcFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) {
        ::close(fd);
    }
    return written;
}

// The exit code a check without /proc gives when /proc cannot be hidden.
inline constexpr int NO_HIDDEN_PROC = 77;

// Runs check in a child process that sees an empty folder at /proc, as in a
// container that hides it: in a mount namespace of its own, made in a user
// namespace (as root there, mapped to the caller) where this user may not
// make one directly. Gives the child's exit code, NO_HIDDEN_PROC if /proc
// could not be hidden.
inline int withoutProc(const std::function<int()>& check)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWNS) != 0 &&
            (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeProcFile("/proc/self/setgroups", "deny") ||
             !writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
             !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))) {
            ::_exit(NO_HIDDEN_PROC);
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=16k") != 0 ||
            ::access("/proc/self", F_OK) == 0) {
            ::_exit(NO_HIDDEN_PROC);
        }
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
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
inline std::vector<Special> makeSpecials(const TempFolder& folder)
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

inline fs::file_type typeOf(const std::string& path) { return fs::status(path).type(); }

// The id of a process that has ended and been waited for.
inline pid_t deadProcess()
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

struct Ownership {
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool operator==(const Ownership&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Ownership& o)
{
    return out << o.owner << ":" << o.group << " " << std::oct << o.mode << std::dec;
}

inline Ownership ownershipOf(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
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

inline Traced runTraced(const std::function<std::string()>& work,
                        const std::function<bool(const __ptrace_syscall_info&)>& stopAt,
                        const std::function<bool()>& act)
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

} // namespace filestoretest
