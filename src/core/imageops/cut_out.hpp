#pragma once
// Cut out: removes a band of columns or rows from the base image and joins
// the two remaining parts along a straight, sawtooth, wave or torn seam.

#include "core/model/imageops_enums.hpp"

namespace qy::core {
class Document;
}

namespace qy::core::imageops {

// Removes the band from `a` to `b` (document coordinates across the cut, in
// either order, clamped to the image) and moves the objects beyond it back.
// False, with nothing changed, for an empty band or one covering the whole
// extent.
bool cut_out(Document& doc, CutOrientation orientation, CutStyle style, float a, float b);

// How far the seam swings from the cut line at position `u` along it.
float seam_offset(CutStyle style, float u);

}  // namespace qy::core::imageops
