/*
 * Turns the crop frame into a whole-pixel rectangle inside the image and crops the document to it
 * as one "Crop" edit. The frame is taken out of the document first, so each early return also
 * leaves it cleared.
 */
#include "app/editor/crop.hpp"

#include "app/editor/editor_doc.hpp"
#include "core/imageops/geometry.hpp"
#include "core/model/edit.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qy::app::editor {

bool apply_crop(EditorDoc& doc) {
    const std::optional<core::Rect> frame = std::exchange(doc.crop, std::nullopt);
    if (!frame) return false;
    core::Rect r = *frame;
    // A negative size is flipped to the same area: x 50 with width -20 becomes x 30 with width 20.
    if (r.w < 0) r = {r.x + r.w, r.y, -r.w, r.h};
    if (r.h < 0) r = {r.x, r.y + r.h, r.w, -r.h};
    const auto whole = [](double v) { return v < 1 ? 0.0 : v; };
    const double x0 = std::floor(r.x), y0 = std::floor(r.y);
    // The far edge is rounded up before subtracting: x 10.4 with width 5.2 ends at 15.6, giving
    // columns 10 to 16, width 6.
    const double w = whole(std::ceil(double{r.x} + r.w) - x0);
    const double h = whole(std::ceil(double{r.y} + r.h) - y0);
    const double W = doc.document.base.width(), H = doc.document.base.height();
    if (x0 == 0 && y0 == 0 && w == W && h == H) return false;
    // Infinite or NaN values must stop here, before the integer casts below.
    if (w == 0 || h == 0 || !std::isfinite(x0 + y0 + w + h)) return false;
    // Only the part on the image is kept; a frame off the image changes
    // nothing, so its checkpoint goes again.
    const double cx0 = std::max(x0, 0.0), cy0 = std::max(y0, 0.0);
    const double cx1 = std::min(x0 + w, W), cy1 = std::min(y0 + h, H);
    if (!(cx0 < cx1 && cy0 < cy1)) return false;
    const core::IRect keep{static_cast<std::int32_t>(cx0), static_cast<std::int32_t>(cy0),
                           static_cast<std::uint32_t>(cx1 - cx0), static_cast<std::uint32_t>(cy1 - cy0)};
    if (!core::edit(doc.document, "Crop",
                    [&](core::Document& d) { return core::imageops::crop(d, keep); }))
        return false;
    // It was placed in the coordinates of the uncropped picture.
    doc.pixel_selection.reset();
    return true;
}

}  // namespace qy::app::editor
