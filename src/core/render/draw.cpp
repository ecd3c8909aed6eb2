#include "core/render/draw.hpp"

namespace qy::core::render {

// FIXME: the kinds draw nothing until their drawing is written.
void draw_kind(Pixmap&, std::int32_t, std::int32_t, const Object&, const BackdropPatch*,
               std::size_t) {}

// FIXME: spotlights are not applied until region annotations are drawn.
void apply_spotlights(const Document&, Pixmap&, const IRect&, std::size_t, const RenderOptions&) {}

}  // namespace qy::core::render
