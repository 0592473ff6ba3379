#pragma once

#include <optional>
#include <string>
#include <string_view>

// The number notation of both files: "~" for minus, "E" exponents, 12
// significant digits, so every finite float reads back bit for bit.

// The longest text formatReal can give ("~1.23456789012E~38" and the like).
inline constexpr int MAX_REAL_TEXT = 24;

// Writes the text of value at out (room for MAX_REAL_TEXT chars) and returns
// the end of what was written. No terminating NUL.
char* writeReal(char* out, float value);

std::string formatReal(float value);

// Reads the longest numeric prefix of token; nothing when no prefix is a number.
std::optional<float> parseReal(std::string_view token);
