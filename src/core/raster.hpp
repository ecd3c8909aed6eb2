#pragma once
// Raster kernels: the pixel loops the 2D rasteriser does not offer, in exact
// integer arithmetic so every machine and thread count gives the same bytes.

#include "core/pixels.hpp"

namespace qy::core::raster {

// Premultiplies into a new pixmap of max(w, 1) × max(h, 1) on the worker
// pool; an image with no pixels gives the transparent pixmap.
Result<Pixmap> rgba_to_pixmap(const RgbaImage& image);

// Unpremultiplies into an image of the pixmap's size on the worker pool.
Result<RgbaImage> pixmap_to_rgba(const Pixmap& pixmap);

}  // namespace qy::core::raster
