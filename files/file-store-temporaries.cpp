// Temporary files, locks and leftovers: the fresh file a save writes next
// to its target, locked while it is written, and the removal of the fresh
// files that writers which died before their rename left behind.
// Entry points: createTemporary, and removeLeftovers once a save landed.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <sys/file.h>

#include "files/file-store-internal.h"

namespace filestore {

namespace {

// Reads the decimal digits std::to_string writes for a number of at most
// max (no sign, no leading zero) from the front of text.
bool takeNumber(std::string_view& text, unsigned long long max)
{
    const std::size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
    unsigned long long value = 0;
    if (digits == 0 || (digits > 1 && text.front() == '0') ||
        std::from_chars(text.data(), text.data() + digits, value).ec != std::errc() || value > max) {
        return false;
    }
    text.remove_prefix(digits);
    return true;
}

// Whether name is exactly a name createTemporary gives for the target whose
// names begin with stem.
bool isTemporaryName(std::string_view name, std::string_view stem)
{
    if (!name.starts_with(stem)) {
        return false;
    }
    name.remove_prefix(stem.size());
    const auto dash = [&] {
        if (!name.starts_with('-')) {
            return false;
        }
        name.remove_prefix(1);
        return true;
    };
    return !name.starts_with('0') && takeNumber(name, INT_MAX) && dash() && takeNumber(name, UINT_MAX) && dash() &&
           takeNumber(name, 1000000006) && name.empty();
}

} // namespace

// The most a fresh file's name adds to its stem: the writer's process id, a
// counter and a clock reading, each of at most ten digits, joined by "-".
constexpr std::size_t NUMBERS_MAX = 10 + 1 + 10 + 1 + 10;

std::string temporaryStem(int folder, const std::string& name)
{
    std::string stem = "." + name + ".tmp-";
    const long longest = ::fpathconf(folder, _PC_NAME_MAX);
    const std::size_t limit = longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
    if (stem.size() + NUMBERS_MAX <= limit) {
        return stem;
    }
    // FNV-1a of the whole name: its 16 hex digits tell this file's fresh
    // files from those of a file whose name begins alike.
    std::uint64_t digest = 14695981039346656037ull;
    for (const char c : name) {
        digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char tail[32];
    std::snprintf(tail, sizeof tail, "~%016llx.tmp-", static_cast<unsigned long long>(digest));
    const std::size_t tailSize = std::strlen(tail);
    std::size_t kept = limit > 1 + tailSize + NUMBERS_MAX ? limit - 1 - tailSize - NUMBERS_MAX : 0;
    // Cut between characters, not within one.
    while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xc0) == 0x80) {
        --kept;
    }
    return "." + name.substr(0, kept) + tail;
}

// Creates a file of a name nobody else uses in folder, beginning with stem,
// and holds an exclusive lock on it until the descriptor closes: the lock,
// not the process id in the name, tells other savers (in other pid
// namespaces or on other machines too) that it is still being written.
// Mode 0666 lets the umask decide the bits of a file that is new; a
// replacement starts private and takes the old file's access once written.
FileDescriptor createTemporary(int folder, const std::string& stem, mode_t mode, std::string& name)
{
    static std::atomic<unsigned> counter{0};
    const std::string prefix = stem + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        name = prefix + std::to_string(counter++) + "-" + std::to_string(ticks % 1000000007);
        FileDescriptor fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!fd.valid()) {
            if (errno == EEXIST) {
                continue;
            }
            return fd;
        }
        // Between the open and the lock another saver's cleanup may have
        // taken the file for a leftover; it is that cleanup's to remove. A
        // file system without locks (ENOLCK) lets nobody lock, so nobody
        // removes the file either.
        if ((::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) &&
            stillNamed(fd.get(), name.c_str(), folder)) {
            return fd;
        }
    }
    errno = EEXIST;
    return FileDescriptor(-1);
}

// Removes the fresh files that replacements of a file left in folder when
// their writer died before the rename (killed, or a power cut); their names
// begin with stem. A writer holds its file's lock until the rename, so a
// file that can be locked at once is a leftover, wherever its writer ran;
// the process id in the name proves nothing about a writer in another pid
// namespace or on another machine, so it is not asked. Only a regular file
// of a single link is taken: another name for it is someone's file. Nothing
// else in the folder is touched. Allocates nothing, so that it cannot fail a
// replacement that has already happened.
void removeLeftovers(int folder, std::string_view stem)
{
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listed < 0 ? nullptr : ::fdopendir(listed);
    if (entries == nullptr) {
        if (listed >= 0) {
            ::close(listed);
        }
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (!isTemporaryName(entry->d_name, stem)) {
            continue;
        }
        // Opened once, as a path only, which acts on no device, and judged
        // by what that descriptor is, not by a look at the name before.
        FileDescriptor found(::openat(listed, entry->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (!found.valid() || ::fstat(found.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
            continue;
        }
        // The lock is asked through the same file opened for writing, as
        // the writer holds it: on a network file system (NFS) flock is a
        // lock on the file's bytes, which an exclusive lock needs a writable
        // descriptor for, so a read-only one could never take it there.
        char reopen[32];
        std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", found.get());
        FileDescriptor fd(::open(reopen, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        // Without /proc (not mounted, or hidden) the name is opened again,
        // never through a link nor waiting, and taken only if it is still
        // the file judged above. What a writer of the folder swapped in
        // meanwhile is opened but never locked or removed; with hard links
        // protected (Debian's default) a device node can only be linked
        // here by someone who may open it anyway.
        if (!fd.valid() && errno == ENOENT) {
            fd = FileDescriptor(
                ::openat(listed, entry->d_name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            struct stat reopened;
            if (fd.valid() && (::fstat(fd.get(), &reopened) != 0 || !sameFile(reopened, st))) {
                continue;
            }
        }
        // Once locked, the name is checked again: the writer may have
        // renamed it into place and let go of the lock since the open.
        if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && stillNamed(fd.get(), entry->d_name, listed)) {
            ::unlinkat(listed, entry->d_name, 0);
        }
    }
    ::closedir(entries);
}

} // namespace filestore
