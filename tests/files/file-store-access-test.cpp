// Tests of the access a replaced file keeps (files/file-store-access.cpp):
// mode bits, owner and group, ACL and attributes, and the permissions a
// save respects.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "file-store-support.h"
#include "files/file-store.h"
#include "test-support.h"

using namespace filestoretest;

namespace {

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
    for (mode_t mode : {mode_t{0640}, mode_t{0600}, mode_t{0777}}) {
        const std::string path = folder.path("old-" + std::to_string(mode));
        spit(path, "old");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_EQ(replaceFile(path, "new"), std::nullopt);
        EXPECT_EQ(slurp(path), "new");
        EXPECT_EQ(modeOf(path), mode) << std::oct << mode;
    }

    // A file its owner made read-only (0444): anyone but root, its owner
    // too, is refused and it stays as it was; root replaces it, its bits kept.
    ::chmod(folder.folder().c_str(), 0777);
    const std::string readOnly = folder.path("old-read-only");
    spit(readOnly, "old");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(readOnly.c_str(), NOBODY, NOGROUP), 0);
    }
    EXPECT_EQ(withoutPrivileges([&] {
                  const std::optional<FileError> error = replaceFile(readOnly, "new");
                  return error && error->reason == std::strerror(EACCES) ? 0 : 1;
              }),
              0)
        << "a save by the file's owner, not root, was not refused with " << std::strerror(EACCES);
    EXPECT_EQ(slurp(readOnly), "old");
    EXPECT_EQ(modeOf(readOnly), 0444u);
    const NotRun notRun = withRootPowers(false, [&] {
        EXPECT_EQ(replaceFile(readOnly, "new"), std::nullopt);
        EXPECT_EQ(slurp(readOnly), "new");
        EXPECT_EQ(modeOf(readOnly), 0444u);
        return NotRun{};
    });
    if (notRun) {
        GTEST_SKIP() << "root's replacement did not run: " << *notRun;
    }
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

// Root gives the new file the old one's owner and group; anyone else keeps
// a group they belong to and, where they may give neither, saves as for a
// new file.
TEST(FileStore, AReplacedFileKeepsItsOwnerAndGroupWhereTheSaverMayGiveThem)
{
    const NotRun notRun = withRootPowers(true, [] {
        [] {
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
                {"a stranger to a group that had more than others",
                 {0, STRANGER, 0662},
                 false,
                 {NOBODY, NOGROUP, 0622}},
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
        }();
        return NotRun{};
    });
    if (notRun) {
        GTEST_SKIP() << "only root can make files of other owners: " << *notRun;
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
NotRun checkAccessKept(bool trustedRows)
{
    NotRun notRun;
    [&] {
        // Only the first user namespace's root may set trusted.* attributes.
        bool trusted = false;
        {
            TempFolder probe;
            spit(probe.path("probe"), "");
            const std::string acl =
                aclValue({{ACL_OWNER, 6, NO_ID}, {ACL_OWNING_GROUP, 0, NO_ID}, {ACL_OTHERS, 0, NO_ID}});
            if (!setAttribute(probe.path("probe"), "system.posix_acl_access", acl) ||
                !setAttribute(probe.path("probe"), "user.probe", "1")) {
                notRun = "the file system under " + probe.folder().string() +
                         " keeps no ACLs or user attributes: " + std::strerror(errno);
                return;
            }
            trusted = setAttribute(probe.path("probe"), "trusted.probe", "1");
        }
        if (trustedRows && !trusted) {
            notRun = std::string("trusted.* attributes cannot be set here: ") + std::strerror(errno);
            return;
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
            if (std::any_of(c.attributes.begin(), c.attributes.end(),
                            [](const auto& a) { return a.first.starts_with("trusted."); }) != trustedRows) {
                continue;
            }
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
            const std::string reason = readToEnd(report[0]);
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
    }();
    return notRun;
}

TEST(FileStore, ASaveKeepsTheACLAndAttributesAndNeverWidensAccess)
{
    const NotRun notRun = withRootPowers(true, [] { return checkAccessKept(false); });
    if (notRun) {
        GTEST_SKIP() << *notRun;
    }
}

// The same for an attribute only root may set (not root of another user
// namespace): trusted.*.
TEST(FileStore, ASaveKeepsATrustedAttribute)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may set trusted.* attributes";
    }
    if (const NotRun notRun = checkAccessKept(true)) {
        GTEST_SKIP() << *notRun;
    }
}

} // namespace
