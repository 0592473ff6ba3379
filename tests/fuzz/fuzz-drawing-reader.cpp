// readDrawingText against a line-by-line reference reading of the format.
//
// The reference splits the text at line feeds (a last line without one still
// counts, an empty text has no lines), each line at runs of space and codes 9
// to 13, and wants exactly "x" n "y" n "x" n "y" n "x" n "y" n, where a number
// is any token parseReal reads; a line with any other control character (NUL
// or DEL among them) is invalid. The reader must agree line for line, report
// the first failing line when it rejects, and what it accepts must survive the
// writer (whole, and in pieces) and the reader again bit for bit.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "files/drawing-text.h"
#include "files/number-text.h"

namespace {

std::string_view currentInput;

[[noreturn]] void fail(const char* what, const std::string& detail = {})
{
    std::fprintf(stderr, "fuzz-drawing-reader: %s\n  %s\n  input (%zu bytes): ", what, detail.c_str(),
                 currentInput.size());
    for (unsigned char c : currentInput) {
        std::fprintf(stderr, c >= 32 && c < 127 && c != '\\' ? "%c" : "\\x%02x", c);
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

bool isWhitespace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        if (feed == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        lines.push_back(text.substr(0, feed));
        text.remove_prefix(feed + 1);
    }
    return lines;
}

std::vector<std::string_view> splitTokens(std::string_view line)
{
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isWhitespace(line[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && !isWhitespace(line[i])) {
            ++i;
        }
        if (i > start) {
            tokens.push_back(line.substr(start, i - start));
        }
    }
    return tokens;
}

// The triangle of a valid line, or nothing.
std::optional<Triangle> referenceLine(std::string_view line)
{
    for (const char c : line) {
        const auto code = static_cast<unsigned char>(c);
        if ((code < 32 && !isWhitespace(c)) || code == 127) {
            return std::nullopt;
        }
    }
    const std::vector<std::string_view> tokens = splitTokens(line);
    if (tokens.size() != 12) {
        return std::nullopt;
    }
    float numbers[6];
    for (std::size_t i = 0; i < 12; i += 2) {
        if (tokens[i] != ((i / 2) % 2 == 0 ? "x" : "y")) {
            return std::nullopt;
        }
        // The markers are told apart before any number is read.
        if (tokens[i + 1] == "x" || tokens[i + 1] == "y") {
            return std::nullopt;
        }
        const std::optional<float> value = parseReal(tokens[i + 1]);
        if (!value) {
            return std::nullopt;
        }
        numbers[i / 2] = *value;
    }
    return Triangle{{numbers[0], numbers[1]}, {numbers[2], numbers[3]}, {numbers[4], numbers[5]}};
}

// Exactly the same bits; NaN as any NaN.
bool sameValue(float actual, float expected)
{
    if (std::isnan(expected)) {
        return std::isnan(actual);
    }
    return bitsOf(actual) == bitsOf(expected);
}

// What a save and a load make of a coordinate: negative zero comes back as zero.
bool sameAfterRoundTrip(float actual, float original) { return sameValue(actual, original == 0 ? 0.0f : original); }

template <typename Same>
bool sameTriangle(const Triangle& a, const Triangle& b, Same same)
{
    return same(a.first.x, b.first.x) && same(a.first.y, b.first.y) && same(a.second.x, b.second.x) &&
           same(a.second.y, b.second.y) && same(a.third.x, b.third.x) && same(a.third.y, b.third.y);
}

std::string describeTriangle(const Triangle& t)
{
    char text[256];
    std::snprintf(text, sizeof text, "(%a %a) (%a %a) (%a %a)", double(t.first.x), double(t.first.y),
                  double(t.second.x), double(t.second.y), double(t.third.x), double(t.third.y));
    return text;
}

std::string expectedLine(const Triangle& t)
{
    return "x " + formatReal(t.first.x) + " y " + formatReal(t.first.y) + " x " + formatReal(t.second.x) + " y " +
           formatReal(t.second.y) + " x " + formatReal(t.third.x) + " y " + formatReal(t.third.y) + "\n";
}

void checkAccepted(const TriangleList& triangles, const std::vector<Triangle>& expected)
{
    std::size_t index = 0;
    for (const Triangle& t : triangles) {
        if (index >= expected.size()) {
            fail("more triangles than lines", std::to_string(expected.size()) + " lines");
        }
        if (!sameTriangle(t, expected[index], sameValue)) {
            fail("a triangle differs from its line", "line " + std::to_string(index + 1) + ": " + describeTriangle(t) +
                                                         " vs " + describeTriangle(expected[index]));
        }
        ++index;
    }
    if (index != expected.size()) {
        fail("fewer triangles than lines", std::to_string(index) + " vs " + std::to_string(expected.size()));
    }

    // The writer's text is the fixed form, line for line.
    const std::string written = drawingText(triangles);
    std::string expectedText;
    for (const Triangle& t : expected) {
        expectedText += expectedLine(t);
    }
    if (written != expectedText) {
        fail("drawingText is not one written line per triangle", written);
    }
    // A save writes the same text in pieces, cut anywhere.
    const std::size_t pieceSize = 1 + currentInput.size() % 193;
    std::string streamed;
    writeDrawingText(
        triangles,
        [&](std::string_view piece) {
            streamed.append(piece);
            return true;
        },
        pieceSize);
    if (streamed != written) {
        fail("the text written in pieces differs", "pieces of " + std::to_string(pieceSize) + ": " + streamed);
    }

    const ReadResult again = readDrawingText(written);
    const TriangleList* reread = std::get_if<TriangleList>(&again);
    if (reread == nullptr) {
        fail("the reader rejects the writer's text", describe(std::get<InvalidLine>(again)) + "\n  text: " + written);
    }
    index = 0;
    for (const Triangle& t : *reread) {
        if (index >= expected.size() || !sameTriangle(t, expected[index], sameAfterRoundTrip)) {
            fail("a triangle changed through the writer and the reader",
                 "line " + std::to_string(index + 1) + "\n  text: " + written);
        }
        ++index;
    }
    if (index != expected.size()) {
        fail("the writer and reader lost triangles", written);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    currentInput = text;

    std::vector<Triangle> expected;
    std::optional<std::size_t> firstInvalid;
    const std::vector<std::string_view> lines = splitLines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::optional<Triangle> t = referenceLine(lines[i]);
        if (!t) {
            firstInvalid = i + 1;
            break;
        }
        expected.push_back(*t);
    }

    const ReadResult result = readDrawingText(text);
    if (const InvalidLine* invalid = std::get_if<InvalidLine>(&result)) {
        if (!firstInvalid) {
            fail("the reader rejects a valid text", describe(*invalid));
        }
        if (invalid->number != *firstInvalid) {
            fail("the reader reports another line",
                 describe(*invalid) + ", expected line " + std::to_string(*firstInvalid));
        }
        return 0;
    }
    if (firstInvalid) {
        fail("the reader accepts an invalid line", "line " + std::to_string(*firstInvalid));
    }
    checkAccepted(std::get<TriangleList>(result), expected);
    return 0;
}
