#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "editor/types.h"
#include "files/drawing-text.h"
#include "files/file-store.h"

// The drawing in the file, content that is not a drawing, or a file that
// could not be read.
using DrawingFileResult = std::variant<TriangleList, InvalidLine, FileError>;

// A text made piece by piece from a drawing: writeDrawingText, writeExportText.
using TextWriter = bool (*)(const TriangleList&, const PieceSink&, std::size_t);

// Each replaces the file at path whole (see replaceFile) with the text of
// the drawing; nothing on success. The text goes to the file as it is made,
// a piece at a time, so that a save needs no memory for the whole text of a
// large drawing. A giveUp, if given, is asked before each piece of the text
// goes to the file: once it answers true the write stops and leaves the file
// as it was, with a FileError of its own (ECANCELED).
std::optional<FileError> writeTextFile(const std::string& path, TextWriter write, const TriangleList& triangles,
                                       const std::function<bool()>& giveUp = {});
std::optional<FileError> writeDrawingFile(const std::string& path, const TriangleList& triangles,
                                          const std::function<bool()>& giveUp = {});

DrawingFileResult readDrawingFile(const std::string& path);
