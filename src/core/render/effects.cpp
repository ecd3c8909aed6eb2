/*
 * Hands one effect to the function that carries it out and holds two sizing helpers those
 * functions share. Effects that build a new picture return their own result with its offset, while
 * those that edit in place fall through to a common return at offset (0, 0). Canvas sizes travel
 * as 64-bit integers from pixels_of to make_canvas, which narrows them after the limits have been
 * checked.
 */
#include "core/render/effects.hpp"

#include "core/basics/limits.hpp"
#include "core/render/effects_p.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace qy::core::render {

namespace effects_detail {

// Sizes below 1 are raised to 1. On an empty result the caller still owns its input and can hand
// it back unchanged.
std::optional<Pixmap> make_canvas(std::int64_t w, std::int64_t h) {
    w = std::max<std::int64_t>(w, 1);
    h = std::max<std::int64_t>(h, 1);
    if (w > std::int64_t(limits::k_max_pixmap_width)) return std::nullopt;
    if (!limits::fits_pixel_budget(std::uint64_t(w), std::uint64_t(h))) return std::nullopt;
    auto pm = Pixmap::create(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    if (!pm) return std::nullopt;
    return std::move(*pm);
}

// Truncates toward zero and caps at 2^40 either way, so a caller can add a few results to a
// picture size without overflowing 64 bits.
std::int64_t pixels_of(double v) {
    constexpr double k_cap = double(std::int64_t{1} << 40);
    // The negated test catches NaN as well as very low values; v != v then tells them apart and
    // turns NaN into 0.
    if (!(v > -k_cap)) return v != v ? 0 : -(std::int64_t{1} << 40);
    if (v > k_cap) return std::int64_t{1} << 40;
    return static_cast<std::int64_t>(v);
}

}  // namespace effects_detail

EffectOutput apply_effect(Pixmap pixmap, const Effect& effect, const CaptureMetadata& meta) {
    namespace d = effects_detail;
    return std::visit(
        [&](const auto& e) -> EffectOutput {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Effect::Border>) {
                return d::border(std::move(pixmap), e);
            } else if constexpr (std::is_same_v<E, Effect::Shadow>) {
                return d::shadow(std::move(pixmap), e);
            } else if constexpr (std::is_same_v<E, Effect::Edges>) {
                d::edges(pixmap, e);
            } else if constexpr (std::is_same_v<E, Effect::Perspective>) {
                return perspective(std::move(pixmap), e.rotation, e.tilt);
            } else if constexpr (std::is_same_v<E, Effect::Reflection>) {
                return d::reflection(std::move(pixmap), e);
            } else if constexpr (std::is_same_v<E, Effect::Filter>) {
                color_filter(pixmap, e.filter);
            } else if constexpr (std::is_same_v<E, Effect::ColorAdjust>) {
                color_adjust(pixmap, e.brightness, e.contrast, e.saturation, e.hue);
            } else if constexpr (std::is_same_v<E, Effect::Fade>) {
                fade(pixmap, e.sides, e.size);
            } else if constexpr (std::is_same_v<E, Effect::CaptureInfo>) {
                return d::capture_info(std::move(pixmap), e, meta);
            } else if constexpr (std::is_same_v<E, Effect::Watermark>) {
                return d::watermark(std::move(pixmap), e);
            } else if constexpr (std::is_same_v<E, Effect::PageCurl>) {
                d::page_curl(pixmap, e);
            } else {
                // A new effect kind without a branch above stops the build here instead of being
                // treated as round corners.
                static_assert(std::is_same_v<E, Effect::RoundCorners>);
                round_corners(pixmap, e.radius);
            }
            return EffectOutput{std::move(pixmap), 0, 0};
        },
        effect.base());
}

}  // namespace qy::core::render
