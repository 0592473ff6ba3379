// The Debian package cpack makes from this build, given as the only argument:
// its name, its files and documents, its control fields, the hardening of the
// editor in it, and that editor unpacked (no system change) saving a drawing
// in its own window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tessella-window.h"

namespace e2e {
namespace {

std::string packagePath;

std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

struct CommandResult {
    int status = -1;
    std::string output; // standard output only
};

CommandResult run(const std::string& command)
{
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, got);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string withoutFinalNewline(std::string text)
{
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// One control field of the package, as dpkg-deb prints it.
std::string controlField(const std::string& field)
{
    const CommandResult result = run("dpkg-deb --field " + shellQuoted(packagePath) + " " + field);
    EXPECT_EQ(result.status, 0) << field;
    return withoutFinalNewline(result.output);
}

// The package names of a Depends line, without versions or alternatives.
std::set<std::string> dependedNames(const std::string& depends)
{
    std::set<std::string> names;
    std::istringstream in(depends);
    std::string entry;
    while (std::getline(in, entry, ',')) {
        std::istringstream words(entry);
        std::string name;
        words >> name;
        names.insert(name);
    }
    return names;
}

TEST(Package, IsNamedByItsVersionAndArchitecture)
{
    const CommandResult architecture = run("dpkg --print-architecture");
    ASSERT_EQ(architecture.status, 0);
    EXPECT_EQ(std::filesystem::path(packagePath).filename().string(),
              "tessella_" TESSELLA_VERSION "_" + withoutFinalNewline(architecture.output) + ".deb");
}

// The package unpacked once into a folder of its own, for the tests that
// look at its files.
const std::string& unpacked()
{
    static TemporaryFolder root;
    static const bool extracted =
        run("dpkg-deb --extract " + shellQuoted(packagePath) + " " + shellQuoted(root.path())).status == 0;
    EXPECT_TRUE(extracted);
    return root.path();
}

const std::string DOCS = "/usr/share/doc/tessella";

// The files a Markdown text links to, "![text](path)" and "[text](path)",
// relative to its folder: not web addresses, and without an anchor.
std::set<std::string> localLinks(const std::string& markdown)
{
    std::set<std::string> links;
    for (std::size_t open = markdown.find("]("); open != std::string::npos; open = markdown.find("](", open + 2)) {
        const std::size_t close = markdown.find(')', open);
        if (close == std::string::npos) {
            break;
        }
        std::string target = markdown.substr(open + 2, close - open - 2);
        target = target.substr(0, target.find('#'));
        if (!target.empty() && target.find("://") == std::string::npos) {
            links.insert(target);
        }
    }
    return links;
}

// What the README links to, as paths in the documentation folder.
std::set<std::string> readmeLinks()
{
    std::set<std::string> paths;
    for (const std::string& link : localLinks(readFile(unpacked() + DOCS + "/README.md"))) {
        paths.insert(std::filesystem::path(link).lexically_normal().string());
    }
    return paths;
}

TEST(Package, HoldsTheEditorItsManualPageAndItsDocumentsAndNothingElse)
{
    const CommandResult listing = run("dpkg-deb --contents " + shellQuoted(packagePath));
    ASSERT_EQ(listing.status, 0);
    // Lines read "MODE OWNER SIZE DATE TIME PATH"; directories are left out.
    std::map<std::string, std::string> modes;
    std::istringstream in(listing.output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        fields >> mode >> owner >> size >> date >> time >> path;
        if (!mode.starts_with('d')) {
            modes[path] = mode + " " + owner;
        }
    }
    // Beside the README: every picture and document it links to.
    std::map<std::string, std::string> expected{
        {"./usr/bin/tessella", "-rwxr-xr-x root/root"},
        {"./usr/share/man/man1/tessella.1.gz", "-rw-r--r-- root/root"},
        {"." + DOCS + "/README.md", "-rw-r--r-- root/root"},
        {"." + DOCS + "/changelog.gz", "-rw-r--r-- root/root"},
        {"." + DOCS + "/copyright", "-rw-r--r-- root/root"},
    };
    for (const std::string& path : readmeLinks()) {
        expected["." + DOCS + "/" + path] = "-rw-r--r-- root/root";
    }
    EXPECT_EQ(modes, expected) << listing.output;
}

// The README shows its picture and sends the reader on to the documents in
// docs/; every link in those leads to a file of the package too.
TEST(Package, EveryFileTheDocumentsLinkToIsBesideThem)
{
    const std::set<std::string> fromReadme = readmeLinks();
    EXPECT_TRUE(fromReadme.contains("docs/tessella.png"));
    const std::filesystem::path docs = unpacked() + DOCS;
    std::vector<std::filesystem::path> documents{docs / "README.md"};
    for (const std::string& path : fromReadme) {
        if (path.ends_with(".md")) {
            documents.push_back(docs / path);
        }
    }
    for (const std::filesystem::path& document : documents) {
        const std::string text = readFile(document.string());
        EXPECT_FALSE(text.empty()) << document;
        for (const std::string& link : localLinks(text)) {
            EXPECT_TRUE(std::filesystem::is_regular_file(document.parent_path() / link))
                << link << " in " << document.lexically_relative(docs);
        }
    }
}

TEST(Package, TheManualPageRendersAndNamesTheKeysAndTheFiles)
{
    const std::string page = unpacked() + "/usr/share/man/man1/tessella.1.gz";
    ASSERT_TRUE(std::filesystem::is_regular_file(page));
    // groff's warnings (bad requests, lines it cannot fit) go to stderr.
    const CommandResult rendered =
        run("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l " + shellQuoted(page) + " 2>&1 >/dev/null");
    EXPECT_EQ(rendered.status, 0);
    EXPECT_EQ(rendered.output, "");
    // Words as the page shows them, whatever lines they were filled into.
    const CommandResult text =
        run("LC_ALL=C.UTF-8 MANWIDTH=80 man -l " + shellQuoted(page) + " 2>/dev/null | tr -s ' \\n' '  '");
    ASSERT_EQ(text.status, 0);
    for (const char* named : {"TESSELLA(1)",
                              "NAME",
                              "SYNOPSIS",
                              "KEYS",
                              "FILES",
                              "SIGNALS",
                              "EXIT STATUS",
                              "ENVIRONMENT",
                              "Arrow keys",
                              "Enter",
                              "Space",
                              "Ctrl+Z",
                              "Ctrl+Y",
                              "Ctrl+Shift+Z",
                              "Ctrl+S",
                              "Ctrl+L",
                              "Ctrl+E",
                              "G ",
                              "fonts/lower-case-z.tsl",
                              "fonts/lower-case-z.sml",
                              "never creates it",
                              "mkdir fonts",
                              "SIGTERM",
                              "SIGINT",
                              "SIGHUP",
                              "no command-line options",
                              "Tessella " TESSELLA_VERSION}) {
        EXPECT_NE(text.output.find(named), std::string::npos) << named << " missing from:\n" << text.output;
    }
}

TEST(Package, TheChangelogIsDebiansFormatWithThisVersionFirst)
{
    const std::string changelog = unpacked() + DOCS + "/changelog.gz";
    ASSERT_TRUE(std::filesystem::is_regular_file(changelog));
    // Compressed as Debian's tools compress: no file name nor time in the
    // gzip header (flag bit 3 clear, modification time 0).
    const std::string compressed = readFile(changelog);
    ASSERT_GE(compressed.size(), 10u);
    EXPECT_EQ(compressed[3] & 0x08, 0);
    EXPECT_EQ(compressed.substr(4, 4), std::string(4, '\0'));
    const CommandResult parsed =
        run("zcat " + shellQuoted(changelog) + " | dpkg-parsechangelog --file - --show-field Version");
    EXPECT_EQ(parsed.status, 0);
    EXPECT_EQ(withoutFinalNewline(parsed.output), TESSELLA_VERSION);
    // One entry per version, newest first.
    const CommandResult versions = run("zcat " + shellQuoted(changelog) +
                                       " | dpkg-parsechangelog --file - --all --format rfc822 | grep ^Version:");
    EXPECT_EQ(versions.output, "Version: " TESSELLA_VERSION "\nVersion: 0.4.0\n");
}

TEST(Package, TheCopyrightFileNamesTheHolderAndThatNoLicenceIsGranted)
{
    const std::string copyright = readFile(unpacked() + DOCS + "/copyright");
    EXPECT_TRUE(copyright.starts_with("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        << copyright;
    EXPECT_NE(copyright.find("Copyright: 2026-2027 The Tessella developers\n"), std::string::npos) << copyright;
    EXPECT_NE(copyright.find("License: none\n No licence has been granted yet."), std::string::npos) << copyright;
}

// The package of the editor's debug information that cpack makes beside
// this one: tessella-dbgsym_VERSION_ARCH.ddeb for tessella_VERSION_ARCH.deb.
std::string debugSymbolsPackage()
{
    const std::filesystem::path path(packagePath);
    std::string name = path.stem().string();
    name.replace(0, name.find('_'), "tessella-dbgsym");
    return (path.parent_path() / (name + ".ddeb")).string();
}

TEST(Package, LintianFindsNoErrorInItNorInItsDebugSymbolsPackage)
{
    const std::string symbols = debugSymbolsPackage();
    ASSERT_TRUE(std::filesystem::is_regular_file(symbols)) << symbols;
    // Its tags on standard output, one a line: "E: PACKAGE: TAG ...".
    const CommandResult lint = run("lintian --fail-on error " + shellQuoted(packagePath) + " " + shellQuoted(symbols));
    EXPECT_EQ(lint.status, 0) << lint.output;
    EXPECT_EQ(lint.output.find("E: "), std::string::npos) << lint.output;
    // Its documents are the main package's, as for Debian's own.
    const CommandResult listing = run("dpkg-deb --contents " + shellQuoted(symbols));
    EXPECT_NE(listing.output.find("./usr/share/doc/tessella-dbgsym -> tessella\n"), std::string::npos)
        << listing.output;
}

TEST(Package, TheEditorIsHardenedAsDebiansOwnPrograms)
{
    const std::string editor = shellQuoted(unpacked() + "/usr/bin/tessella");
    const CommandResult header = run("readelf --file-header " + editor);
    EXPECT_NE(header.output.find("DYN (Position-Independent Executable file)"), std::string::npos) << header.output;
    const CommandResult dynamic = run("readelf --dynamic " + editor);
    EXPECT_NE(dynamic.output.find("(FLAGS)              BIND_NOW"), std::string::npos) << dynamic.output;
    EXPECT_NE(dynamic.output.find("Flags: NOW PIE"), std::string::npos) << dynamic.output;
    const CommandResult segments = run("readelf --program-headers --wide " + editor);
    EXPECT_NE(segments.output.find("GNU_RELRO"), std::string::npos) << segments.output;
    // The dynamic symbols survive the strip: the stack protector's failure
    // call and the C library's checked variants of fortified calls.
    const CommandResult symbols = run("nm --dynamic --undefined-only " + editor);
    EXPECT_NE(symbols.output.find("__stack_chk_fail"), std::string::npos) << symbols.output;
    // "__memcpy_chk@GLIBC_2.3.4" and the like; the protector's is "_chk_fail@".
    EXPECT_NE(symbols.output.find("_chk@"), std::string::npos) << symbols.output;
}

TEST(Package, ControlFieldsNameTheProjectAndWhatTheEditorNeeds)
{
    EXPECT_EQ(controlField("Package"), "tessella");
    EXPECT_EQ(controlField("Version"), TESSELLA_VERSION);
    EXPECT_EQ(controlField("Section"), "graphics");
    EXPECT_NE(controlField("Maintainer").find("Tessella"), std::string::npos);

    const std::string depends = controlField("Depends");
    const std::set<std::string> names = dependedNames(depends);
    for (const char* needed : {"libglfw3", "libgl1", "libc6", "libstdc++6", "libacl1"}) {
        EXPECT_TRUE(names.contains(needed)) << needed << " missing from: " << depends;
    }
    // Either of Debian's two builds of GLFW, which provide the same library,
    // and never the X11 one alone.
    std::istringstream entries(depends);
    std::string entry;
    int glfwEntries = 0;
    while (std::getline(entries, entry, ',')) {
        entry.erase(0, entry.find_first_not_of(' '));
        if (entry.find("libglfw") != std::string::npos) {
            ++glfwEntries;
            EXPECT_EQ(entry, "libglfw3 (>= 3.3) | libglfw3-wayland (>= 3.3)") << depends;
        }
    }
    EXPECT_EQ(glfwEntries, 1) << depends;

    // A summary line, then a paragraph of at least two lines.
    const std::string description = controlField("Description");
    std::istringstream in(description);
    std::string summary, line;
    std::getline(in, summary);
    EXPECT_FALSE(summary.empty());
    int paragraphLines = 0;
    while (std::getline(in, line)) {
        EXPECT_TRUE(line.size() > 1 && line[0] == ' ' && line != " .") << line;
        EXPECT_LE(line.size(), 80u) << line;
        ++paragraphLines;
    }
    EXPECT_GE(paragraphLines, 2) << description;
}

TEST(Package, TheUnpackedEditorIsStrippedAndSavesATriangle)
{
    const std::string editor = unpacked() + "/usr/bin/tessella";
    ASSERT_TRUE(std::filesystem::is_regular_file(editor));

    // The debug information goes to the dbgsym package, not this one.
    const CommandResult sections = run("readelf --section-headers --wide " + shellQuoted(editor));
    ASSERT_EQ(sections.status, 0);
    EXPECT_EQ(sections.output.find(".debug_info"), std::string::npos);

    TessellaWindow window(WindowOptions{.program = editor});
    window.x().movePointer(20, 20); // away from every grid point, so the keys alone move the cursor
    Cursor cursor(window.x());
    cursor.pickAt(0, 0);
    cursor.pickAt(0, 15);
    cursor.pickAt(15, 15);
    window.x().tapKey("s", true);
    const std::string saved = window.folder() + "/fonts/lower-case-z.tsl";
    EXPECT_TRUE(waitUntil([&] { return readFile(saved) == "x ~1 y 1 x 1 y 1 x 1 y ~1\n"; }, 5s)) << readFile(saved);
    EXPECT_EQ(window.close(), std::optional<int>(0));
    EXPECT_EQ(window.stderrText(), "");
}

} // namespace
} // namespace e2e

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PACKAGE.deb\n", argv[0]);
        return 2;
    }
    e2e::packagePath = argv[1];
    return RUN_ALL_TESTS();
}
