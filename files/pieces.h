#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

// Takes the next piece of a text; false when it could not, after which no
// more need come.
using PieceSink = std::function<bool(std::string_view)>;

// The size of the pieces in which the text writers hand over their text.
inline constexpr std::size_t TEXT_PIECE = 64 * 1024;

// Gathers text into pieces of exactly size bytes, the last one shorter, and
// hands each to consume as soon as it is full, so that a long text never
// needs more than one piece of memory. It keeps its own consume, so that one
// made from a temporary stays valid.
class PieceWriter {
public:
    PieceWriter(PieceSink consume, std::size_t size);
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    // False once consume has refused a piece; what is put after that is dropped.
    bool put(std::string_view text);

    // Hands over what is left; the same answer as put.
    bool finish();

private:
    const PieceSink consume;
    std::size_t size;
    std::unique_ptr<char[]> buffer;
    std::size_t used = 0;
    bool refused = false;
};
