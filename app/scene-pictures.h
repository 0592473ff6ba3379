#pragma once

#include <optional>

#include "app/offscreen-buffer.h"
#include "app/render-layers.h"

// The GL side of the scene's pictures: their buffers, and drawing the layers
// on them or on the window. Nothing here decides what to draw.

// The front and the back, of the window's sample count, and the one-sample
// copy frames show of one of them, with what draws that copy into the
// window: without it, frames copy the front or the back instead.
struct Pictures {
    OffscreenBuffer front;
    OffscreenBuffer back;
    OffscreenBuffer shown;
    std::optional<RenderLayer> drawer;
};

// The buffers' names, without storage; needs the context current.
Pictures makePictures();

// Frees the storage of all three at once; drawing still under way that
// uses it is waited for first.
void freePictureStorage(Pictures& pictures);

// The window's area of width x height from row bottom on, for drawing.
void toWindow(int bottom, int width, int height);

// The buffer, for drawing width x height, once the drawing before is done
// (see oneBatchAtATime).
void toBuffer(const OffscreenBuffer& buffer, int width, int height);

// Clears and draws only within the box until endScissor.
void scissorTo(const PixelBox& box);
void endScissor();
