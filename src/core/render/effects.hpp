#pragma once
// Whole-image effects applied to a rendered pixmap, in a document's list
// order: frames and shapes (border, shadow, edges, perspective, reflection,
// page curl, round corners) and tones and additions (filters, colour
// adjustment, fades, the capture-information band, watermarks).

#include "core/model/capture_metadata.hpp"
#include "core/model/effect.hpp"
#include "core/model/geom.hpp"
#include "core/basics/pixels.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qy::core::render {

// The result of one effect: the new picture and where the old picture's
// top-left now lies in it (effects that grow the picture move it).
struct EffectOutput {
    Pixmap pixmap;
    float offset_x = 0, offset_y = 0;
};

// Applies one effect to the picture it takes over. Never fails: an effect
// whose canvas would exceed the pixel budget or the widest pixmap, or whose
// geometry is degenerate, leaves the picture as it was, at offset (0, 0).
EffectOutput apply_effect(Pixmap pixmap, const Effect& effect, const CaptureMetadata& meta);

// [SECTION] Frame and shape effects

// How far (0 ..= depth pixels) a ragged edge lies inward at position t along
// a side; the same seed always gives the same profile.
float edge_profile(EdgeStyle style, float depth, std::uint32_t seed, float t);

// The row-major 3 × 3 projective map taking p[i] onto q[i] for the first
// four pairs (last entry 1); absent for fewer than four points, non-finite
// coordinates or a degenerate configuration.
std::optional<std::array<float, 9>> homography(std::span<const Point> p, std::span<const Point> q);

// The picture turned in 3D by `rotation` about the vertical axis and `tilt`
// about the horizontal one (degrees, ±80 at most), in a canvas 2 px larger
// than the projected outline on every side.
EffectOutput perspective(Pixmap pixmap, float rotation, float tilt);

// Draws `input` onto `canvas` through the map m from canvas to picture
// coordinates (as homography gives), bilinearly at every pixel centre, with
// neighbours outside the picture transparent; canvas pixels whose centre
// maps more than a pixel outside the picture, or onto the horizon, are left
// as they are.
void warp_perspective(const Pixmap& input, const std::array<float, 9>& m, Pixmap& canvas);

// Clears everything outside the rounded outline of the whole pixmap.
void round_corners(Pixmap& pixmap, float radius);

// [SECTION] Tone and information effects

// These work on the straight colour of every pixel with alpha above 0 and
// never change alpha.
void color_filter(Pixmap& pixmap, ColorFilter filter);
void color_adjust(Pixmap& pixmap, float brightness, float contrast, float saturation, float hue);
// Makes the chosen sides fade to transparent over `size` pixels (alpha too).
void fade(Pixmap& pixmap, const Sides& sides, float size);

struct Rgbf {
    float r = 0, g = 0, b = 0;
};
// HSL (each 0 ..= 1) to RGB (each 0 ..= 1).
Rgbf hsl_to_rgb(float h, float s, float l);

// The items of the capture-information band for a picture of width × height;
// the date and time alone when no chosen field has a value.
std::vector<std::string> capture_info_lines(const CaptureInfoFields& fields,
                                            const CaptureMetadata& meta, std::uint32_t width,
                                            std::uint32_t height);

}  // namespace qy::core::render
