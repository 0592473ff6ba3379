#include "files/drawing-text.h"

#include <cstring>
#include <iterator>
#include <optional>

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

// Space and codes 9 to 13 separate tokens; the line feed also ends the line.
bool endsToken(char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t'; }
bool isBlank(char c) { return c != '\n' && endsToken(c); }

const char* skipBlanks(const char* p, const char* end)
{
    while (p != end && isBlank(*p)) {
        ++p;
    }
    return p;
}

// Reads the line that starts at p: "x" number "y" number, three times. Gives
// where the line ends (its line feed, or the end of the text), or nullptr
// when the line is not a triangle.
const char* readLine(const char* p, const char* end, Triangle& triangle)
{
    float numbers[6];
    for (int i = 0; i < 6; ++i) {
        p = skipBlanks(p, end);
        if (p == end || *p != (i % 2 == 0 ? 'x' : 'y')) {
            return nullptr;
        }
        ++p;
        if (p != end && !endsToken(*p)) {
            return nullptr;
        }
        p = skipBlanks(p, end);
        const char* start = p;
        while (p != end && !endsToken(*p)) {
            ++p;
        }
        if (p == start) {
            return nullptr;
        }
        std::optional<float> value = parseReal(std::string_view(start, static_cast<std::size_t>(p - start)));
        if (!value) {
            return nullptr;
        }
        numbers[i] = *value;
    }
    p = skipBlanks(p, end);
    if (p != end && *p != '\n') {
        return nullptr;
    }
    triangle = {{numbers[0], numbers[1]}, {numbers[2], numbers[3]}, {numbers[4], numbers[5]}};
    return p;
}

// Reads the lines of a text one at a time, as an input range of triangles
// that ends at the end of the text or at the first invalid line.
class LineReader {
public:
    explicit LineReader(std::string_view text) : p(text.data()), end(text.data() + text.size()) {}

    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Triangle;
        using difference_type = std::ptrdiff_t;
        using pointer = const Triangle*;
        using reference = const Triangle&;

        Iterator() = default;
        explicit Iterator(LineReader* reader) : reader(reader) { advance(); }
        const Triangle& operator*() const { return reader->current; }
        Iterator& operator++()
        {
            advance();
            return *this;
        }
        bool operator==(const Iterator& other) const { return reader == other.reader; }

    private:
        void advance()
        {
            if (!reader->next()) {
                reader = nullptr;
            }
        }
        LineReader* reader = nullptr;
    };

    Iterator begin() { return Iterator(this); }
    const std::optional<InvalidLine>& invalidLine() const { return invalid; }

private:
    // Reads the next line into current; false at the end or at an invalid line.
    bool next()
    {
        if (p == end) {
            return false;
        }
        ++lineNumber;
        const char* lineEnd = readLine(p, end, current);
        if (lineEnd == nullptr) {
            invalid = InvalidLine{lineNumber};
            return false;
        }
        p = lineEnd == end ? end : lineEnd + 1;
        return true;
    }

    const char* p;
    const char* end;
    std::size_t lineNumber = 0;
    Triangle current;
    std::optional<InvalidLine> invalid;
};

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
    LineReader reader(text);
    // The list is built straight from the lines as they are read; should one
    // be invalid, the reader ends early and what was built is dropped.
    TriangleList triangles(reader.begin(), LineReader::Iterator());
    if (reader.invalidLine()) {
        return *reader.invalidLine();
    }
    return triangles;
}

std::string describe(const InvalidLine& invalid)
{
    return "line " + std::to_string(invalid.number) + " is not a valid triangle";
}
