#pragma once

#include <optional>
#include <string>
#include <variant>

#include "editor/types.h"
#include "files/drawing-text.h"
#include "files/file-store.h"

// The drawing in the file, content that is not a drawing, or a file that
// could not be read.
using DrawingFileResult = std::variant<TriangleList, InvalidLine, FileError>;

// Each replaces the file at path whole (see replaceFile); nothing on success.
std::optional<FileError> writeDrawingFile(const std::string& path, const TriangleList& triangles);
std::optional<FileError> writeSourceExport(const std::string& path, const TriangleList& triangles);

DrawingFileResult readDrawingFile(const std::string& path);
