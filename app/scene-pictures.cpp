/*
 * Sets up the picture buffers and directs GL's drawing to one of them or the window; the target
 * chosen holds for whatever is drawn next.
 */
#include "app/scene-pictures.h"

#include "app/scene-decisions.h"
#include "bridge/gles3-export.h"

Pictures makePictures()
{
    Pictures pictures;
    // First what can run out of memory, so that no buffer's name is lost then.
    pictures.drawer = makePictureDrawer();
    pictures.front = makeOffscreenBuffer();
    pictures.back = makeOffscreenBuffer();
    pictures.shown = makeOffscreenBuffer(true);
    return pictures;
}

void freePictureStorage(Pictures& pictures)
{
    bridge::finish();
    releaseOffscreenBuffer(pictures.front);
    releaseOffscreenBuffer(pictures.back);
    releaseOffscreenBuffer(pictures.shown);
}

// Unlike toBuffer, this does not call oneBatchAtATime; a caller that must wait does so first.
void toWindow(int bottom, int width, int height)
{
    bridge::bindFramebuffer(0);
    bridge::viewportFrom(bottom, width, height);
}

void toBuffer(const OffscreenBuffer& buffer, int width, int height)
{
    oneBatchAtATime(width, height);
    bindOffscreenBuffer(buffer);
    bridge::viewport(width, height);
}

// A further call moves the scissor to the next box, so a loop over boxes needs one endScissor
// after it.
void scissorTo(const PixelBox& box) { bridge::scissorTo(box.left, box.bottom, box.right, box.top); }

void endScissor() { bridge::endScissor(); }
