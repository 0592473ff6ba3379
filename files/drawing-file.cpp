#include "files/drawing-file.h"

#include "files/export-text.h"

std::optional<FileError> writeDrawingFile(const std::string& path, const TriangleList& triangles)
{
    return replaceFile(path, drawingText(triangles));
}

std::optional<FileError> writeSourceExport(const std::string& path, const TriangleList& triangles)
{
    return replaceFile(path, exportText(triangles));
}

DrawingFileResult readDrawingFile(const std::string& path)
{
    std::variant<std::string, FileError> content = readFile(path);
    if (FileError* error = std::get_if<FileError>(&content)) {
        return std::move(*error);
    }
    ReadResult read = readDrawingText(std::get<std::string>(content));
    if (InvalidLine* invalid = std::get_if<InvalidLine>(&read)) {
        return *invalid;
    }
    return std::get<TriangleList>(std::move(read));
}
