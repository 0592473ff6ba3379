#pragma once

#include <cstdint>
#include <optional>

#include "app/render-layers.h"
#include "app/viewport.h"

// An offscreen framebuffer with one renderbuffer of the window's sample
// count, that a picture of the layers is drawn into, or with one texture of
// one sample, that such a picture is resolved into once so that frames copy
// a quarter of the samples.
struct OffscreenBuffer {
    std::uint32_t framebuffer = 0;
    std::uint32_t renderbuffer = 0; // 0 for a texture's
    std::uint32_t texture = 0;      // 0 for a renderbuffer's
    int samples = 0;
    int width = 0; // of its storage; 0 x 0 when it holds none
    int height = 0;
};

// Waits for the drawing given so far where pictures are of width x height
// and large. A software renderer keeps each batch of drawing, and what it
// drew on, until it reuses the batch, and it reuses the first idle one: a
// batch drawn while another was still being filled keeps a picture's
// storage alive once the picture has freed it, gigabytes at a large size.
// So every copy below, and every change of what is drawn on, first waits
// for the drawing before it: the renderer then never fills two batches at
// once. Below LARGE_PICTURE_PIXELS what a batch can keep is small, and the
// waits would slow every frame.
void oneBatchAtATime(int width, int height);

// Has the renderer reuse each of its batches, so that none still keeps
// storage of a size the window has left: batches handed on back to back,
// each of a clear of the bound framebuffer, find the ones before them busy
// and take the next. Clears the framebuffer bound to white.
inline constexpr int BATCHES_REUSED = 8;
void reuseEveryBatch();

// The framebuffer and its renderbuffer, or texture if single, attached,
// without storage; with the window's sample count unless single. Needs the
// context current with the window's framebuffer bound.
OffscreenBuffer makeOffscreenBuffer(bool single = false);

// Storage for width x height; false, with no storage left, if the
// framebuffer is not complete with its sample count there or a copy from it
// into the window fails. Storage of that size already made is
// kept as it is. Leaves the window's framebuffer bound.
bool sizeOffscreenBuffer(OffscreenBuffer& buffer, int width, int height);

// Frees the storage (its memory goes back at once), keeping the names.
void releaseOffscreenBuffer(OffscreenBuffer& buffer);

// Binds the buffer for drawing and reading.
void bindOffscreenBuffer(const OffscreenBuffer& buffer);

// Copies the whole buffer into the window's framebuffer with its lower edge
// at bottom, and leaves the window's framebuffer bound.
void copyIntoWindow(const OffscreenBuffer& buffer, int bottom);

// What draws a one-sample buffer into the window; none if it cannot be built.
std::optional<RenderLayer> makePictureDrawer();

// The same as copyIntoWindow for a one-sample buffer, drawn: each pixel's
// samples all get its texel, as a copy gives them, for less time than a
// copy takes on a software renderer. Leaves the window's framebuffer bound.
void drawIntoWindow(const OffscreenBuffer& buffer, const RenderLayer& drawer, int bottom);

// Copies one buffer into another of the same size, resolving samples.
void copyBuffer(const OffscreenBuffer& from, const OffscreenBuffer& to);

// The same, for the pixels of the box only.
void copyBufferPart(const OffscreenBuffer& from, const OffscreenBuffer& to, const PixelBox& box);
