#pragma once

#include <functional>
#include <optional>
#include <string>

#include "editor/types.h"
#include "files/file-store.h"
#include "files/pieces.h"

// Standard ML source defining structure LowerCaseZ, whose lerp rebuilds the
// drawing (newest triangle first) scaled into a box of a window. Each
// coordinate v appears as the weight (v + 1) / 2, computed in single precision.
std::string exportText(const TriangleList& triangles);

// The same text, handed to consume in pieces of pieceSize bytes (the last
// one shorter) without ever holding more than one; false when consume
// refused a piece.
bool writeExportText(const TriangleList& triangles, const PieceSink& consume, std::size_t pieceSize = TEXT_PIECE);

// The weight as a real literal: formatReal's text, with ".0" added to a whole
// number. Non-finite weights become expressions, since SML has no literal for
// them: "(0.0 / 0.0)", "(1.0 / 0.0)", "(~1.0 / 0.0)".
std::string sourceLiteral(float weight);

// Replaces the file at path whole with the export of the drawing, as
// writeDrawingFile does with its drawing text; nothing on success.
std::optional<FileError> writeSourceExport(const std::string& path, const TriangleList& triangles,
                                           const std::function<bool()>& giveUp = {});
