#include "files/drawing-text.h"

#include <cstring>
#include <optional>
#include <vector>

#include "files/number-text.h"

namespace {

// "x " and five of " y " / " x ", six numbers, the line feed.
constexpr std::size_t MAX_LINE = 2 + 5 * 3 + 6 * MAX_REAL_TEXT + 1;

template <std::size_t N>
char* put(char* out, const char (&text)[N])
{
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

char* writeLine(char* out, const Triangle& t)
{
    out = put(out, "x ");
    out = writeReal(out, t.first.x);
    out = put(out, " y ");
    out = writeReal(out, t.first.y);
    out = put(out, " x ");
    out = writeReal(out, t.second.x);
    out = put(out, " y ");
    out = writeReal(out, t.second.y);
    out = put(out, " x ");
    out = writeReal(out, t.third.x);
    out = put(out, " y ");
    out = writeReal(out, t.third.y);
    *out++ = '\n';
    return out;
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Splits one line into tokens on demand.
class Tokens {
public:
    explicit Tokens(std::string_view line) : line(line) {}

    std::optional<std::string_view> next()
    {
        while (pos < line.size() && isSpace(line[pos])) {
            ++pos;
        }
        if (pos == line.size()) {
            return std::nullopt;
        }
        std::size_t start = pos;
        while (pos < line.size() && !isSpace(line[pos])) {
            ++pos;
        }
        return line.substr(start, pos - start);
    }

private:
    std::string_view line;
    std::size_t pos = 0;
};

std::optional<Triangle> readLine(std::string_view line)
{
    Tokens tokens(line);
    float numbers[6];
    for (int i = 0; i < 6; ++i) {
        std::optional<std::string_view> marker = tokens.next();
        if (!marker || *marker != (i % 2 == 0 ? "x" : "y")) {
            return std::nullopt;
        }
        std::optional<std::string_view> number = tokens.next();
        if (!number) {
            return std::nullopt;
        }
        std::optional<float> value = parseReal(*number);
        if (!value) {
            return std::nullopt;
        }
        numbers[i] = *value;
    }
    if (tokens.next()) {
        return std::nullopt;
    }
    return Triangle{{numbers[0], numbers[1]}, {numbers[2], numbers[3]}, {numbers[4], numbers[5]}};
}

} // namespace

std::string drawingText(const TriangleList& triangles)
{
    std::string text;
    text.reserve(triangles.size() * MAX_LINE);
    char line[MAX_LINE];
    for (const Triangle& t : triangles) {
        text.append(line, writeLine(line, t));
    }
    return text;
}

ReadResult readDrawingText(std::string_view text)
{
    std::vector<Triangle> triangles;
    std::size_t lineNumber = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        ++lineNumber;
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::optional<Triangle> triangle = readLine(text.substr(pos, end - pos));
        if (!triangle) {
            return InvalidLine{lineNumber};
        }
        triangles.push_back(*triangle);
        pos = end + 1;
    }
    return TriangleList(triangles.begin(), triangles.end());
}

std::string describe(const InvalidLine& invalid)
{
    return "line " + std::to_string(invalid.number) + " is not a valid triangle";
}
