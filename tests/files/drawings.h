#pragma once

#include <limits>

#include "editor/types.h"

// The drawings behind the fixture files of the same names.
namespace drawings {

inline constexpr float INF = std::numeric_limits<float>::infinity();
inline constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();

inline const TriangleList EMPTY{};

// Picked (-1, 1), (1, 1), (1, -1).
inline const TriangleList ONE_TRIANGLE{{{-1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}}};

// Newest first. Coordinates far outside -1..1, negative zero, non-finite
// values and values with many digits; weights such as 1E3, ~1E3 and 1.5E5.
inline const TriangleList AWKWARD{
    {{1999.0f, -0.0f}, {NOT_A_NUMBER, INF}, {1.0f / 15.0f, -13.0f / 15.0f}},
    {{-INF, 0.1f}, {3e38f, 0.00015f}, {0.0f, 0.5f}},
    {{-2001.0f, 299999.0f}, {-3.0f, 5.0f}, {-1.0f, 1.0f}},
};

} // namespace drawings
