#pragma once
// The render pipeline: a document region drawn into a premultiplied pixmap
// (base image, then the objects bottom to top), one object with its opacity
// layer and drop shadow, and the flattened and thumbnail images that leave
// the editor. Pure functions of a read-only document.

#include "core/model/document.hpp"
#include "core/basics/pixels.hpp"
#include "core/render/draw.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qy::core::render {

struct RenderOptions {
    // The object whose text is being edited in place: drawn with its text
    // emptied (text and callout kinds), so the editor can show the live text.
    std::optional<std::uint64_t> editing;
    // Objects not drawn at all.
    std::vector<std::uint64_t> skip;
    // Only the base image, no objects.
    bool base_only = false;
};

// The region (document pixels) with the first `upto` objects, in a new
// pixmap of the region's size (0 counting as 1). Outside the base image it
// is transparent; the canvas colour is not drawn. A region beyond the pixel
// budget gives a 1 × 1 transparent pixmap.
Pixmap render_upto(const Document& document, const IRect& region, std::size_t upto,
                   const RenderOptions& options = {});

// Draws one object into `target` (top-left at document (ox, oy)): straight
// when it is opaque without a shadow, otherwise through a layer blended once
// at the object's opacity, with its shadow beneath.
void draw_object(Pixmap& target, std::int32_t ox, std::int32_t oy, const Object& object,
                 const BackdropPatch* backdrop, std::size_t index);

// The document rectangle a blur or magnifier samples; absent for other
// kinds and for hidden objects.
std::optional<Rect> backdrop_source_rect(const Object& object);

// The whole document with every object and then every effect in order.
RgbaImage flatten(const Document& document);
// The whole document with every object and no effect.
RgbaImage flatten_without_effects(const Document& document);
// `flatten` scaled down by area averaging to fit `max_side` (never enlarged;
// each side at least 1).
RgbaImage thumbnail(const Document& document, std::uint32_t max_side);

}  // namespace qy::core::render
