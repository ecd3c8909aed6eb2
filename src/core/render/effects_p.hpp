#pragma once
// Internals shared by the effect drawing files: canvas allocation under the
// pixel budget and the per-variant routines apply_effect dispatches to.

#include "core/render/effects.hpp"

#include <cstdint>
#include <optional>

namespace qy::core::render::effects_detail {

// A transparent canvas of max(w, 1) × max(h, 1) (sizes in 64 bits), or
// nothing when it exceeds the widest pixmap or the pixel budget.
std::optional<Pixmap> make_canvas(std::int64_t w, std::int64_t h);

// A float size or margin as a 64-bit count of pixels, saturating, and held
// well below where sums of a few of them could wrap (anything that large
// fails the budget anyway).
std::int64_t pixels_of(double v);

// clamp(nearest(v), 0, 255) as a byte (NaN gives 0), without a call into
// the maths library: for 0 < v < 255, adding one half in double precision and
// truncating rounds halves up exactly like nearest.
inline std::uint32_t byte_of(float v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<std::uint32_t>(double(v) + 0.5);
}

EffectOutput border(Pixmap pixmap, const Effect::Border& e);
EffectOutput shadow(Pixmap pixmap, const Effect::Shadow& e);
void edges(Pixmap& pixmap, const Effect::Edges& e);
EffectOutput reflection(Pixmap pixmap, const Effect::Reflection& e);
void page_curl(Pixmap& pixmap, const Effect::PageCurl& e);
EffectOutput capture_info(Pixmap pixmap, const Effect::CaptureInfo& e, const CaptureMetadata& meta);
EffectOutput watermark(Pixmap pixmap, const Effect::Watermark& e);

}  // namespace qy::core::render::effects_detail
