#pragma once

// Sizes and boxes of pixels the render side draws in, free of GL.

// A picture's or the drawn area's size in pixels.
struct Viewport {
    int width = 0;
    int height = 0;
    bool operator==(const Viewport&) const = default;
};

inline double pixelsOf(const Viewport& viewport) { return static_cast<double>(viewport.width) * viewport.height; }

// From this many pixels on a picture is large: drawing on it is waited
// for before anything else is drawn (see oneBatchAtATime).
inline constexpr double LARGE_PICTURE_PIXELS = 4e6;

// Pixels from (left, bottom) to (right, top), exclusive.
struct PixelBox {
    int left = 0;
    int bottom = 0;
    int right = 0;
    int top = 0;
    bool operator==(const PixelBox&) const = default;
};
