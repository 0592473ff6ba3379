/*
 * Text is copied into one reused buffer, which goes to the sink each time it fills; finish must
 * follow the last put, or a partly filled buffer is never handed over.
 */
#include "files/pieces.h"

#include <cstring>
#include <utility>

// A size of 0 becomes 1, since put would otherwise copy nothing on each pass and never end.
PieceWriter::PieceWriter(PieceSink consume, std::size_t size)
    : consume(std::move(consume)), size(size > 0 ? size : 1), buffer(new char[this->size])
{}

bool PieceWriter::put(std::string_view text)
{
    while (!refused && !text.empty()) {
        const std::size_t taken = text.size() < size - used ? text.size() : size - used;
        std::memcpy(buffer.get() + used, text.data(), taken);
        used += taken;
        text.remove_prefix(taken);
        if (used == size) {
            used = 0;
            refused = !consume(std::string_view(buffer.get(), size));
        }
    }
    return !refused;
}

bool PieceWriter::finish()
{
    if (!refused && used > 0) {
        refused = !consume(std::string_view(buffer.get(), used));
        used = 0;
    }
    return !refused;
}
