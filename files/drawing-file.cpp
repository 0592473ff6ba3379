/*
 * Joins the drawing text's writer and reader to the file store, handing pieces across through
 * callbacks whose false answer stops the transfer.
 */
#include "files/drawing-file.h"

std::optional<FileError> writeTextFile(const std::string& path, TextWriter write, const TriangleList& triangles,
                                       const std::function<bool()>& giveUp)
{
    return replaceFile(path, [&](const PieceSink& sink) {
        // Calling an empty std::function throws std::bad_function_call, so without giveUp the sink
        // is passed on directly.
        if (!giveUp) {
            return write(triangles, sink, TEXT_PIECE);
        }
        return write(
            triangles, [&](std::string_view piece) { return !giveUp() && sink(piece); }, TEXT_PIECE);
    });
}

std::optional<FileError> writeDrawingFile(const std::string& path, const TriangleList& triangles,
                                          const std::function<bool()>& giveUp)
{
    return writeTextFile(path, writeDrawingText, triangles, giveUp);
}

DrawingFileResult readDrawingFile(const std::string& path)
{
    // Piece by piece, so that a large file which goes wrong early is not
    // read, let alone held, past its first invalid line.
    DrawingTextReader reader;
    if (std::optional<FileError> error =
            readFilePieces(path, [&](std::string_view piece) { return feedDrawingText(reader, piece); })) {
        return std::move(*error);
    }
    // An invalid line is remembered in reader, so it is still reported here after the feed stopped
    // early.
    ReadResult read = finishDrawingText(reader);
    if (InvalidLine* invalid = std::get_if<InvalidLine>(&read)) {
        return *invalid;
    }
    return std::get<TriangleList>(std::move(read));
}
