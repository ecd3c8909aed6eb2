#pragma once
// The per-kind drawing of annotation objects and the spotlight pass, the
// two places the render pipeline hands objects to. Each kind's drawing is
// added here; until a kind has one it draws nothing.

#include "core/model/document.hpp"
#include "core/basics/pixels.hpp"
#include "core/render/canvas.hpp"
#include "core/model/style.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qy::core::render {

struct RenderOptions;

// The pixels beneath a blur or magnifier object: the base image and the
// objects below it, as drawn. Lent for the duration of one draw.
struct BackdropPatch {
    const Pixmap* pixmap = nullptr;
    std::int32_t x = 0, y = 0;  // document position of the top-left pixel
};

// Draws one object's kind into `target`, whose top-left pixel is document
// position (ox, oy); the kind applies the object's rotation itself.
// `index` is the object's position in its document (it seeds sketch lines).
void draw_kind(Pixmap& target, std::int32_t ox, std::int32_t oy, const Object& object,
               const BackdropPatch* backdrop, std::size_t index);

// The stroke style of every outline (shape, text and image borders, step
// badges, magnifier and spotlight outlines).
StrokeStyle outline_stroke(DashStyle dash, LineCap cap, float width);

// Lays out `text` in `rect` (path coordinates under `transform`) and draws
// it: text boxes and callouts.
void draw_text_block(Pixmap& target, const Affine& transform, const Rect& rect,
                     std::string_view text, const TextStyle& style);

// The rectangle inside a callout bubble where its text goes, in document
// pixels; the editor places its in-place text editing there too.
Rect callout_text_area(const CalloutObj& callout);

// Dims and blurs `output` (covering `region`) outside every visible
// spotlight of the document whose id is not skipped; called once per render
// when the first spotlight is reached at `index`.
void apply_spotlights(const Document& document, Pixmap& output, const IRect& region,
                      std::size_t index, const RenderOptions& options);

}  // namespace qy::core::render
