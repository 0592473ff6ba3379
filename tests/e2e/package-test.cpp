// The Debian package cpack makes from this build, given as the only argument:
// its name, its files, its control fields, and the editor unpacked from it
// (no system change) saving a drawing in its own window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>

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

TEST(Package, HoldsTheEditorAndItsReadmeAndNothingElse)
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
    const std::map<std::string, std::string> expected{
        {"./usr/bin/tessella", "-rwxr-xr-x root/root"},
        {"./usr/share/doc/tessella/README.md", "-rw-r--r-- root/root"},
    };
    EXPECT_EQ(modes, expected) << listing.output;
}

TEST(Package, ControlFieldsNameTheProjectAndWhatTheEditorNeeds)
{
    EXPECT_EQ(controlField("Package"), "tessella");
    EXPECT_EQ(controlField("Version"), TESSELLA_VERSION);
    EXPECT_EQ(controlField("Section"), "graphics");
    EXPECT_NE(controlField("Maintainer").find("Tessella"), std::string::npos);

    const std::string depends = controlField("Depends");
    const std::set<std::string> names = dependedNames(depends);
    for (const char* needed : {"libglfw3", "libgl1", "libc6", "libstdc++6"}) {
        EXPECT_TRUE(names.contains(needed)) << needed << " missing from: " << depends;
    }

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
    TemporaryFolder root;
    ASSERT_EQ(run("dpkg-deb --extract " + shellQuoted(packagePath) + " " + shellQuoted(root.path())).status, 0);
    const std::string editor = root.path() + "/usr/bin/tessella";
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
