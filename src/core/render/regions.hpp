#pragma once
// Drawing of the annotation kinds that act on the pixels beneath them (blur,
// magnify, simplify) and the spotlight pass over a whole render.

#include "core/render/draw.hpp"

namespace qy::core::render {

// Draws `object` when its kind is blur, magnify, spotlight or simplify and
// returns true; returns false, drawing nothing, for every other kind.
// Arguments as for `draw_kind`.
bool draw_region_kind(Pixmap& target, std::int32_t ox, std::int32_t oy, const Object& object,
                      const BackdropPatch* backdrop);

}  // namespace qy::core::render
