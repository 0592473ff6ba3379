#include "app/offscreen-buffer.h"

#include "bridge/gles3-export.h"

namespace {

// Storage of width x height, none for 0 x 0, for the texture or the
// renderbuffer, with the buffer's sample count.
void giveStorage(const OffscreenBuffer& buffer, int width, int height)
{
    if (buffer.texture != 0) {
        bridge::bindTexture(buffer.texture);
        bridge::textureStorage(width, height);
    } else {
        bridge::bindRenderbuffer(buffer.renderbuffer);
        bridge::renderbufferStorageMultisample(buffer.samples, width, height);
    }
}

} // namespace

void oneBatchAtATime(int width, int height)
{
    if (static_cast<double>(width) * height >= LARGE_PICTURE_PIXELS) {
        bridge::finish();
    }
}

void reuseEveryBatch()
{
    for (int i = 0; i < BATCHES_REUSED; ++i) {
        clearToWhite();
        bridge::flush();
    }
    bridge::finish();
}

OffscreenBuffer makeOffscreenBuffer(bool single)
{
    OffscreenBuffer buffer;
    buffer.samples = single ? 0 : bridge::framebufferSamples();
    buffer.framebuffer = bridge::createFramebuffer();
    bridge::bindFramebuffer(buffer.framebuffer);
    if (single) {
        buffer.texture = bridge::createTexture();
        bridge::framebufferTexture(buffer.texture);
    } else {
        buffer.renderbuffer = bridge::createRenderbuffer();
        // A renderbuffer name becomes an object when first bound, and only
        // an object can be attached.
        bridge::bindRenderbuffer(buffer.renderbuffer);
        bridge::framebufferRenderbuffer(buffer.renderbuffer);
    }
    bridge::bindFramebuffer(0);
    return buffer;
}

bool sizeOffscreenBuffer(OffscreenBuffer& buffer, int width, int height)
{
    if (width == buffer.width && height == buffer.height && width > 0 && height > 0) {
        return true;
    }
    releaseOffscreenBuffer(buffer);
    if (width <= 0 || height <= 0) {
        return false;
    }
    drainGlErrors();
    giveStorage(buffer, width, height);
    bridge::bindFramebuffer(buffer.framebuffer);
    bool usable = false;
    if (bridge::storageError() == bridge::NO_ERROR && bridge::framebufferComplete() &&
        (buffer.texture != 0 || bridge::renderbufferSamples() == buffer.samples)) {
        // One pixel tells whether the copy works at all. The window's back
        // buffer is drawn whole before the next swap, so it never shows.
        bridge::bindDrawFramebuffer(0);
        bridge::blitFramebuffer(1, 1);
        usable = bridge::getError() == bridge::NO_ERROR;
    }
    bridge::bindFramebuffer(0);
    if (!usable) {
        giveStorage(buffer, 0, 0);
        drainGlErrors();
        return false;
    }
    buffer.width = width;
    buffer.height = height;
    return true;
}

void releaseOffscreenBuffer(OffscreenBuffer& buffer)
{
    if (buffer.width == 0 && buffer.height == 0) {
        return;
    }
    giveStorage(buffer, 0, 0);
    buffer.width = 0;
    buffer.height = 0;
}

void bindOffscreenBuffer(const OffscreenBuffer& buffer) { bridge::bindFramebuffer(buffer.framebuffer); }

void copyIntoWindow(const OffscreenBuffer& buffer, int bottom)
{
    oneBatchAtATime(buffer.width, buffer.height);
    bridge::bindReadFramebuffer(buffer.framebuffer);
    bridge::bindDrawFramebuffer(0);
    bridge::blitFramebufferTo(buffer.width, buffer.height, bottom);
    bridge::bindFramebuffer(0);
}

std::optional<RenderLayer> makePictureDrawer()
{
    auto made = createLayer(PICTURE_LAYER);
    auto* drawer = std::get_if<RenderLayer>(&made);
    if (drawer == nullptr) {
        return std::nullopt;
    }
    // One triangle past the viewport's corners covers it without a seam.
    if (uploadLayer(*drawer, PICTURE_LAYER, VertexArray{-1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f}) != 3) {
        return std::nullopt;
    }
    bridge::uniformInt(drawer->program, "picture", 0);
    return *drawer;
}

void drawIntoWindow(const OffscreenBuffer& buffer, const RenderLayer& drawer, int bottom)
{
    oneBatchAtATime(buffer.width, buffer.height);
    bridge::bindFramebuffer(0);
    bridge::viewportFrom(bottom, buffer.width, buffer.height);
    bridge::bindTexture(buffer.texture);
    bridge::uniformInt(drawer.program, "bottom", bottom);
    // With multisampling on, the renderer would shade each sample apart;
    // every sample of a pixel gets its texel anyway.
    bridge::multisample(false);
    drawLayer(drawer, PICTURE_LAYER, 0, 3);
    bridge::multisample(true);
}

void copyBufferPart(const OffscreenBuffer& from, const OffscreenBuffer& to, const PixelBox& box)
{
    oneBatchAtATime(from.width, from.height);
    bridge::bindReadFramebuffer(from.framebuffer);
    bridge::bindDrawFramebuffer(to.framebuffer);
    bridge::blitFramebufferPart(box.left, box.bottom, box.right, box.top);
    bridge::bindFramebuffer(0);
}

void copyBuffer(const OffscreenBuffer& from, const OffscreenBuffer& to)
{
    copyBufferPart(from, to, PixelBox{0, 0, from.width, from.height});
}
