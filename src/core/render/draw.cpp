#include "core/render/draw.hpp"

#include "core/render/regions.hpp"

namespace qy::core::render {

// FIXME: the figure kinds draw nothing until their drawing is written.
void draw_kind(Pixmap& target, std::int32_t ox, std::int32_t oy, const Object& object,
               const BackdropPatch* backdrop, std::size_t) {
    if (draw_region_kind(target, ox, oy, object, backdrop)) return;
}

// FIXME: the outline, text block and callout helpers are placeholders.
StrokeStyle outline_stroke(DashStyle, LineCap cap, float width) {
    StrokeStyle s;
    s.cap = cap;
    s.width = width;
    return s;
}

void draw_text_block(Pixmap&, const Affine&, const Rect&, std::string_view, const TextStyle&) {}

Rect callout_text_area(const CalloutObj& callout) { return callout.rect; }

}  // namespace qy::core::render
