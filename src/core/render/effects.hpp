#pragma once
// Whole-image effects applied to a rendered pixmap, in a document's list
// order. Each effect's drawing is added here; until then it leaves the
// picture unchanged.

#include "core/capture_metadata.hpp"
#include "core/effect.hpp"
#include "core/pixels.hpp"

namespace qy::core::render {

// The result of one effect: the new picture and where the old picture's
// top-left now lies in it (effects that grow the picture move it).
struct EffectOutput {
    Pixmap pixmap;
    float offset_x = 0, offset_y = 0;
};

// Applies one effect to the picture it takes over.
EffectOutput apply_effect(Pixmap pixmap, const Effect& effect, const CaptureMetadata& meta);

}  // namespace qy::core::render
