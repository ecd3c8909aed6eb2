#pragma once
// Raster kernels: the pixel loops the 2D rasteriser does not offer, in exact
// integer arithmetic so every machine and thread count gives the same bytes.

#include "core/basics/pixels.hpp"

namespace qy::core::raster {

// Premultiplies into a new pixmap of max(w, 1) × max(h, 1) on the worker
// pool; an image with no pixels gives the transparent pixmap.
Result<Pixmap> rgba_to_pixmap(const RgbaImage& image);

// Unpremultiplies into an image of the pixmap's size on the worker pool.
Result<RgbaImage> pixmap_to_rgba(const Pixmap& pixmap);

// A new pixmap of max(w, 1) × max(h, 1) holding the source's pixels from
// (x, y) on, copied (not blended); what lies outside the source stays
// transparent. Fails when the size is beyond the widest pixmap or the budget.
Result<Pixmap> crop_pixmap(const Pixmap& source, std::int32_t x, std::int32_t y, std::uint32_t w,
                           std::uint32_t h);

// Blends `source`, whose top-left lies at (x, y) in `target`, into the target
// through `mask` (the target's size): t = (t·(255 − m) + s·m + 127) / 255
// per channel; uncovered pixels are left alone. A mask of the wrong size
// changes nothing.
void masked_replace(Pixmap& target, const Pixmap& source, std::int32_t x, std::int32_t y,
                    const Mask& mask);

// Scales every channel by its coverage: c = (c·m + 127) / 255. A mask of the
// wrong size changes nothing.
void apply_mask(Pixmap& pixmap, const Mask& mask);

// Replaces each block of max(block, 2) pixels square by its average (sum / n
// per channel). The block grid lies on multiples of the block size in
// document coordinates; (ox, oy) is the pixmap's top-left in the document.
void pixelate_pixmap(Pixmap& pixmap, std::uint32_t block, std::int32_t ox, std::int32_t oy);

// Box sizes' radii of the three-pass Gaussian approximation for σ (all 0
// when σ < 0.3 or not finite; σ counts as at most 500).
struct BlurRadii {
    std::uint32_t r[3] = {0, 0, 0};
    bool operator==(const BlurRadii&) const = default;
};
BlurRadii blur_radii(float sigma);

// Gaussian blur approximated by three box passes a direction, in place over
// w × h premultiplied 4-byte pixels (channel order is irrelevant). Edge
// pixels repeat beyond the borders. σ below 0.3 or not finite does nothing.
void blur_rgba_premul(std::uint8_t* data, std::uint32_t w, std::uint32_t h, float sigma);
void blur_rgba_premul(Pixmap& pixmap, float sigma);

}  // namespace qy::core::raster
