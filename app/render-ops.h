#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "app/render-layers.h"
#include "app/render-model.h"
#include "app/scene-pictures.h"

// The GL side of the render model: the layers, the pictures' buffers once
// first needed, what puts a frame on screen (the window's swap; tests read
// the back buffer instead) and what has the driver make the window's
// buffers again (bridge::remakeWindowBuffers; false where it cannot).
struct RenderGl {
    RenderLayers layers;
    std::optional<Pictures> pictures;
    std::function<void()> present;
    std::function<bool()> remakeBuffers;
    std::vector<RenderOp> ops; // the list each step fills, with its room made once
};

// The GL side with the op list's room made (see OPS_ROOM).
RenderGl makeRenderGl(
    const RenderLayers& layers, std::function<void()> present,
    std::function<bool()> remakeBuffers = [] { return false; });

// Uploads the layers the held arrays replaced, as what says; the counts GL
// took, each 0 for a layer it has no storage for (which is said).
LayerCounts uploadLayers(const RenderLayers& layers, const HeldLayers& held, const Upload& what);

// Carries out the ops, in order, on the model as the step left it. The
// first op that reports (a picture readied, layers lost, a frame left
// unfinished, a slice drawn, a frame shown) ends them: what it reports is
// returned.
std::optional<RenderEvent> carryOut(RenderGl& gl, const RenderModel& model, std::vector<RenderOp>& ops);

// Steps the model with the event and carries out the ops, then each report
// in turn, until one reports nothing.
void takeEvent(RenderModel& model, RenderGl& gl, RenderEvent event);
