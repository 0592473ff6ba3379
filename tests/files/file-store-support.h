#pragma once

// What the tests of the file store's parts share: small file helpers, a
// drawing text of some megabytes, the specials, running a check without
// root's privileges, and a traced child for changes at one exact point.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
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

// Everything left to read from fd, which is then closed.
inline std::string readToEnd(int fd)
{
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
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

// The exit code of a child that could not make the namespace it needs.
inline constexpr int NO_NAMESPACE = 77;

// Runs check in a child process that sees an empty folder at /proc, as in a
// container that hides it: in a mount namespace of its own, made in a user
// namespace (as root there, mapped to the caller) where this user may not
// make one directly. Gives the child's exit code, NO_NAMESPACE if /proc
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
            ::_exit(NO_NAMESPACE);
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=16k") != 0 ||
            ::access("/proc/self", F_OK) == 0) {
            ::_exit(NO_NAMESPACE);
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

// The first of at least count subordinate ids that the file (/etc/subuid or
// /etc/subgid) gives the user of that name or id, or nothing.
inline std::optional<unsigned long> subordinateIds(const char* file, const std::string& name, unsigned long id,
                                                   unsigned long count)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string owner, first, size;
        if (std::getline(fields, owner, ':') && std::getline(fields, first, ':') && std::getline(fields, size) &&
            (owner == name || owner == std::to_string(id)) && std::stoul(size) >= count) {
            return std::stoul(first);
        }
    }
    return std::nullopt;
}

// What a check run with root's powers answers: why it could not run (or
// did not run whole), or nothing.
using NotRun = std::optional<std::string>;

// The ids of a user namespace that withRootPowers maps past the caller's
// own (which are 0 there): enough for nobody (65534) and the tests' others.
inline constexpr unsigned long OTHER_IDS = 65535;

// Runs body with root's powers over files, and gives what it says did not
// run or why it could not run at all. When the tests run as root it runs
// here. Anyone else runs it in a child that is root of a user namespace of
// its own, the caller's ids being 0 there and, where otherOwners is asked
// for, ids 1 to 65535 the caller's subordinate ids (newuidmap and
// newgidmap, /etc/subuid and /etc/subgid), so that it can make files of
// other owners and become them; what the kernel keeps for the first
// namespace's root (trusted.* attributes, sysctls, chattr) it cannot. The
// child's failures count here.
inline NotRun withRootPowers(bool otherOwners, const std::function<NotRun()>& body)
{
    if (::geteuid() == 0) {
        return body();
    }
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    std::optional<unsigned long> subUid, subGid;
    if (otherOwners) {
        const passwd* entry = ::getpwuid(uid);
        const std::string name = entry != nullptr ? entry->pw_name : "";
        subUid = subordinateIds("/etc/subuid", name, uid, OTHER_IDS);
        subGid = subordinateIds("/etc/subgid", name, uid, OTHER_IDS);
        if (!subUid || !subGid) {
            return "not root, and this user has no " + std::to_string(OTHER_IDS) +
                   " subordinate ids in /etc/subuid and /etc/subgid for a user namespace";
        }
    }
    int ready[2];
    int mapped[2];
    int answer[2];
    if (::pipe(ready) != 0 || ::pipe(mapped) != 0 || ::pipe(answer) != 0) {
        return std::string("no pipe: ") + std::strerror(errno);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(mapped[1]);
        ::close(answer[0]);
        char byte = ::unshare(CLONE_NEWUSER) == 0 ? '!' : '?';
        if (byte == '!' && !otherOwners &&
            (!writeProcFile("/proc/self/setgroups", "deny") ||
             !writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
             !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))) {
            byte = '?';
        }
        if (::write(ready[1], &byte, 1) != 1 || byte != '!' || ::read(mapped[0], &byte, 1) != 1 || byte != '!' ||
            ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) {
            ::_exit(NO_NAMESPACE);
        }
        const std::string notRun = body().value_or("");
        const bool told = ::write(answer[1], notRun.data(), notRun.size()) == static_cast<ssize_t>(notRun.size());
        ::_exit(testing::Test::HasFailure() || !told ? 1 : 0);
    }
    ::close(ready[1]);
    ::close(mapped[0]);
    ::close(answer[1]);
    char byte = '?';
    bool ok = ::read(ready[0], &byte, 1) == 1 && byte == '!';
    if (ok && otherOwners) {
        const std::string pid = std::to_string(child);
        const std::string uidMap =
            pid + " 0 " + std::to_string(uid) + " 1 1 " + std::to_string(*subUid) + " " + std::to_string(OTHER_IDS);
        const std::string gidMap =
            pid + " 0 " + std::to_string(gid) + " 1 1 " + std::to_string(*subGid) + " " + std::to_string(OTHER_IDS);
        ok = std::system(("newuidmap " + uidMap + " >/dev/null 2>&1").c_str()) == 0 &&
             std::system(("newgidmap " + gidMap + " >/dev/null 2>&1").c_str()) == 0;
    }
    // A child that could not make its namespace may have gone: it is told
    // nothing, and finds the pipe closed, since a write into a pipe without
    // a reader would end the tests with SIGPIPE.
    byte = '!';
    const bool told = ok && ::write(mapped[1], &byte, 1) == 1;
    ::close(ready[0]);
    ::close(mapped[1]);
    const std::string notRun = readToEnd(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 101;
    if (!ok || !told || code == NO_NAMESPACE) {
        return std::string("not root, and no user namespace could be made to be root in") +
               (otherOwners ? " (newuidmap and newgidmap, package uidmap)" : "");
    }
    EXPECT_EQ(code, 0) << "the check failed as root of a user namespace (its failures are above)";
    if (notRun.empty()) {
        return std::nullopt;
    }
    return notRun;
}

} // namespace filestoretest
