#include "core/render/effects.hpp"

namespace qy::core::render {

// FIXME: no effect is drawn yet; the picture passes through unchanged.
EffectOutput apply_effect(Pixmap pixmap, const Effect&, const CaptureMetadata&) {
    return EffectOutput{std::move(pixmap), 0, 0};
}

}  // namespace qy::core::render
