#include "core/render/draw.hpp"

#include "core/render/regions.hpp"

namespace qy::core::render {

// FIXME: the figure kinds draw nothing until their drawing is written.
void draw_kind(Pixmap& target, std::int32_t ox, std::int32_t oy, const Object& object,
               const BackdropPatch* backdrop, std::size_t) {
    if (draw_region_kind(target, ox, oy, object, backdrop)) return;
}

}  // namespace qy::core::render
