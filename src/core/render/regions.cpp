#include "core/render/regions.hpp"

namespace qy::core::render {

// FIXME: region kinds draw nothing until their drawing is written.
bool draw_region_kind(Pixmap&, std::int32_t, std::int32_t, const Object& object,
                      const BackdropPatch*) {
    return std::holds_alternative<BlurObj>(object.kind) ||
           std::holds_alternative<MagnifyObj>(object.kind) ||
           std::holds_alternative<SpotlightObj>(object.kind) ||
           std::holds_alternative<SimplifyObj>(object.kind);
}

// FIXME: spotlights are not applied until region annotations are drawn.
void apply_spotlights(const Document&, Pixmap&, const IRect&, std::size_t, const RenderOptions&) {}

}  // namespace qy::core::render
