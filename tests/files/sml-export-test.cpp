// Loads exported drawings into Standard ML of New Jersey and checks what
// LowerCaseZ.lerp computes against the formulas the export stands for.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "drawings.h"
#include "files/drawing-file.h"
#include "files/export-text.h"
#include "test-support.h"

using testsupport::TempFolder;

namespace {

// Tries the folders of PATH in order and stops at the first that holds an entry this process may
// execute. Empty entries are passed over, and an unset PATH counts as empty, so the answer is then
// false.
bool onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Collects what the command writes to standard output until it closes the pipe. The exit status is
// not reported, so a caller has to judge success from the text.
std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, got);
    }
    ::pclose(pipe);
    return output;
}

// The box every drawing is scaled into, as lerp's arguments.
constexpr int START_X = 10;
constexpr int START_Y = 20;
constexpr double DRAW_WIDTH = 300.0;
constexpr double DRAW_HEIGHT = 400.0;
constexpr double WINDOW_WIDTH = 1000.0;
constexpr double WINDOW_HEIGHT = 900.0;
constexpr double R = 0.25, G = 0.5, B = 0.75;
// Repeats the constants above as SML source, so a change to either must be made in both, or
// expectedVector and sml work on different boxes.
const char* const LERP_CALL = "LowerCaseZ.lerp (10, 20, 300.0, 400.0, 1000.0, 900.0, 0.25, 0.5, 0.75)";

// What lerp should give, worked out in double precision from the weights.
std::vector<double> expectedVector(const TriangleList& triangles)
{
    const double startX = START_X;
    const double endX = startX + DRAW_WIDTH;
    // START_Y counts down from the window's top while the result's y grows upward, so the box is
    // flipped: endY is 900 - 20 = 880 and startY is 900 - 420 = 480.
    const double endY = WINDOW_HEIGHT - START_Y;
    const double startY = WINDOW_HEIGHT - (START_Y + DRAW_HEIGHT);
    // Maps -1 to 0 and 1 to 1; coordinates outside that range give weights outside 0 to 1, as -5
    // gives -2. The sum is cast to float's precision before it is widened to double.
    auto weight = [](float v) { return static_cast<double>((v + 1.0f) / 2.0f); };
    std::vector<double> values;
    for (const Triangle& t : triangles) {
        for (const Point& p : {t.first, t.second, t.third}) {
            double s = weight(p.x);
            // Dividing by half the window and subtracting 1 turns pixels into -1 to 1 across the
            // window: weight 0 gives 10 / 500 - 1 = -0.98, weight 1 gives 310 / 500 - 1 = -0.38.
            values.push_back(((startX * (1.0 - s)) + (endX * s)) / (WINDOW_WIDTH / 2.0) - 1.0);
            s = weight(p.y);
            values.push_back(((startY * (1.0 - s)) + (endY * s)) / (WINDOW_HEIGHT / 2.0) - 1.0);
            // Each corner takes five values, x, y and the colour, so a triangle adds 15.
            values.insert(values.end(), {R, G, B});
        }
    }
    return values;
}

// Runs sml on the exported file; the values lerp gives, or a failure with
// sml's whole output.
std::vector<double> lerpInSml(const TempFolder& folder, const std::string& source)
{
    const std::string script = folder.path("check.sml");
    // Debian's SML/NJ has no Real32; its Real checks the types just as well.
    testsupport::spit(
        script,
        "structure Real32 = Real;\n"
        "use \"" +
            source +
            "\";\n"
            "val v = " +
            LERP_CALL +
            ";\n"
            "val _ = print \"BEGIN\\n\";\n"
            "val _ = Vector.app (fn x => print (\"value \" ^ Real.fmt (StringCvt.SCI (SOME 16)) x ^ \"\\n\")) v;\n"
            "val _ = print \"END\\n\";\n");
    // Standard error is merged in so that the search for "Error" below sees it, and the failure
    // message can show it.
    const std::string output = run("sml < '" + script + "' 2>&1");
    std::size_t begin = output.find("BEGIN\n");
    std::size_t end = output.find("END\n", begin == std::string::npos ? 0 : begin);
    if (begin == std::string::npos || end == std::string::npos || output.find("Error") != std::string::npos) {
        ADD_FAILURE() << "sml did not evaluate the export:\n" << output;
        return {};
    }
    std::vector<double> values;
    // Both sixes are the length of "BEGIN\n", leaving just the text between the markers.
    std::stringstream lines(output.substr(begin + 6, end - begin - 6));
    // sml's own notices ("[autoloading]") may come between the values.
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("value ")) {
            continue;
        }
        line.erase(0, 6);
        for (char& c : line) {
            // SML writes minus as a tilde, in the exponent too, so every one is replaced before
            // strtod: ~9.8E~1 becomes -9.8E-1.
            if (c == '~') {
                c = '-';
            }
        }
        values.push_back(std::strtod(line.c_str(), nullptr));
    }
    return values;
}

TEST(SmlExport, LerpGivesTheDrawingScaledIntoTheBox)
{
    if (!onPath("sml")) {
        GTEST_SKIP() << "sml (Standard ML of New Jersey) is not on PATH; the export is not checked by a compiler";
    }
    std::vector<Triangle> grid;
    for (int i = 0; i < 40; ++i) {
        // Gives 16 even steps from -1 at k % 16 = 0 to 1 at 15; the differing multipliers spread
        // the corners over them.
        auto at = [](int k) { return static_cast<float>(k % 16) * 2.0f / 15.0f - 1.0f; };
        grid.push_back({{at(i), at(i * 7 + 3)}, {at(i * 5 + 1), at(i * 3)}, {at(i * 11 + 2), at(i + 9)}});
    }
    grid.push_back({{-5.0f, 12.5f}, {1e-7f, -1e30f}, {0.001f, -0.00015f}});
    grid.push_back({{1e20f, -3.4e38f}, {-1.0f / 3.0f, 2.0f}, {-1.0f - 1e-7f, 1.0f - 1e-7f}});

    TempFolder folder;
    const std::vector<std::pair<const char*, TriangleList>> cases = {
        {"empty", drawings::EMPTY},
        {"one triangle", drawings::ONE_TRIANGLE},
        {"awkward", drawings::AWKWARD},
        {"grid and far away", TriangleList(grid.begin(), grid.end())},
    };
    for (const auto& [name, drawing] : cases) {
        SCOPED_TRACE(name);
        const std::string source = folder.path("lower-case-z.sml");
        ASSERT_EQ(writeSourceExport(source, drawing), std::nullopt);
        const std::vector<double> got = lerpInSml(folder, source);
        const std::vector<double> expected = expectedVector(drawing);
        // Must stop the test on a mismatch, since the loop indexes both vectors by the size of
        // one.
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            // NaN equals nothing, itself included, so it needs its own check.
            if (std::isnan(expected[i])) {
                EXPECT_TRUE(std::isnan(got[i])) << "value " << i << " is " << got[i];
            } else {
                // The tolerance is absolute up to magnitude 1 and relative beyond, so huge
                // coordinates such as 1e20 are not held to 1e-6.
                EXPECT_NEAR(got[i], expected[i], 1e-6 * std::max(1.0, std::fabs(expected[i]))) << "value " << i;
            }
        }
    }
}

} // namespace
