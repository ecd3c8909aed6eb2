/*
 * Supplies the starter list of effects and the out-of-line members that the two variant-based
 * types declare in their header. Both types get their copying, moving and destruction from the
 * defaulted definitions here, and both comparisons go through base() to the comparison of the
 * underlying std::variant.
 */
#include "core/model/effect.hpp"

namespace qy::core {

std::vector<Effect> Effect::defaults() {
    const Color black{0, 0, 0, 255};
    std::vector<Effect> out;
    out.reserve(12);
    out.push_back({Border{Color{90, 90, 90, 255}, 4.0f}});
    out.push_back({Shadow{black, 0.45f, 6.0f, 8.0f, 12.0f}});
    // Sides is filled in the order top, right, bottom, left, so only the bottom edge is torn; the
    // trailing 7 is the seed.
    out.push_back({Edges{EdgeStyle::Torn, Sides{false, false, true, false}, 14.0f, 7}});
    out.push_back({Perspective{-20.0f, 10.0f}});
    out.push_back({Reflection{0.35f, 0.4f, 2.0f}});
    out.push_back({Filter{ColorFilter::Grayscale}});
    out.push_back({ColorAdjust{0.0f, 0.0f, 0.0f, 0.0f}});
    out.push_back({Fade{Sides{true, true, true, true}, 30.0f}});
    out.push_back({CaptureInfo{CaptureInfoFields{true, true, true, true, true, false, false},
                               InfoPosition::Bottom, Color{242, 242, 242, 255},
                               Color{48, 48, 48, 255}, 13.0f}});
    out.push_back({Watermark{
        WatermarkSource{WatermarkSource::Text{"CONFIDENTIAL", Color{255, 0, 0, 255}, 48.0f}},
        Anchor::Center, 0.25f, false, false}});
    out.push_back({PageCurl{CurlCorner::BottomRight, 60.0f}});
    out.push_back({RoundCorners{16.0f}});
    return out;
}

WatermarkSource::WatermarkSource(const WatermarkSource&) = default;
WatermarkSource::WatermarkSource(WatermarkSource&&) noexcept = default;
WatermarkSource& WatermarkSource::operator=(const WatermarkSource&) = default;
WatermarkSource& WatermarkSource::operator=(WatermarkSource&&) noexcept = default;
WatermarkSource::~WatermarkSource() = default;
// Comparing *this with o directly would pick WatermarkSource's own operator==, which calls eq
// again without end; base() selects the variant's comparison, which checks the index before the
// value.
bool WatermarkSource::eq(const WatermarkSource& o) const { return base() == o.base(); }

Effect::Effect(const Effect&) = default;
Effect::Effect(Effect&&) noexcept = default;
Effect& Effect::operator=(const Effect&) = default;
Effect& Effect::operator=(Effect&&) noexcept = default;
Effect::~Effect() = default;
bool Effect::operator==(const Effect& o) const { return base() == o.base(); }

}  // namespace qy::core
