#include "capture/video/webcam/compose.hpp"

#include "capture/video/overlay.hpp"
#include "core/parallel.hpp"
#include "core/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace qy::capture::video {
namespace {

constexpr std::uint32_t k_min_frame = 16;
constexpr std::uint32_t k_min_picture = 8;

std::uint32_t at_least(double v, std::uint32_t floor) {
    return std::max(static_cast<std::uint32_t>(std::round(v)), floor);
}

// The centred square of `picture` (a copy; the picture is camera-sized).
core::RgbaImage centred_square(const core::RgbaImage& picture) {
    const std::uint32_t n = std::min(picture.width(), picture.height());
    const std::uint32_t left = (picture.width() - n) / 2;
    const std::uint32_t top = (picture.height() - n) / 2;
    core::RgbaImage square = QY_MUST(core::RgbaImage::create(n, n));
    for (std::uint32_t y = 0; y < n; ++y)
        std::memcpy(square.row(y), picture.row(top + y) + std::size_t{left} * 4, square.stride());
    return square;
}

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

// Cuts the rounded shape out of `image` by alpha and paints the ring.
void shape(core::RgbaImage& image, const WebcamPlacement& p, bool border) {
    const double hw = p.w / 2.0, hh = p.h / 2.0, r = p.radius;
    core::parallel_rows(p.h, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            std::uint8_t* px = image.row(y);
            const double qy = std::abs(y + 0.5 - hh) - (hh - r);
            const double oy = std::max(qy, 0.0);
            for (std::uint32_t x = 0; x < p.w; ++x, px += 4) {
                const double qx = std::abs(x + 0.5 - hw) - (hw - r);
                const double ox = std::max(qx, 0.0);
                const double d = std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
                if (border) {
                    const double k = std::clamp(p.ring + d + 0.5, 0.0, 1.0);
                    for (int c = 0; c < 3; ++c) px[c] = to_byte(px[c] + (255.0 - px[c]) * k);
                }
                px[3] = to_byte(px[3] * std::clamp(0.5 - d, 0.0, 1.0));
            }
        }
    });
}

}  // namespace

WebcamPlacement webcam_placement(std::uint32_t frame_width, std::uint32_t frame_height,
                                 std::uint32_t picture_width, std::uint32_t picture_height,
                                 const WebcamSettings& settings) {
    if (frame_width < k_min_frame || frame_height < k_min_frame || picture_width == 0 ||
        picture_height == 0)
        return {};
    // A NaN size would slip through clamp; treat it as the smallest picture.
    const double size = std::isnan(settings.size) ? 0.05 : std::clamp(double{settings.size}, 0.05, 0.5);
    const std::uint32_t target_w = at_least(size * frame_width, k_min_picture);
    const std::uint32_t target_h =
        settings.circular ? target_w
                          : at_least(double{picture_height} * target_w / picture_width, k_min_picture);
    WebcamPlacement p;
    p.w = std::min(frame_width, target_w);
    p.h = std::min(frame_height, target_h);
    const float short_side = static_cast<float>(std::min(p.w, p.h));
    p.radius = settings.circular ? 0.5f * short_side : std::max(0.12f * short_side, 2.0f);
    p.ring = std::max(0.025f * short_side, 2.0f);
    const auto m = static_cast<std::int32_t>(std::round(0.03 * std::min(frame_width, frame_height)));
    const std::int32_t right = static_cast<std::int32_t>(frame_width - p.w) - m;
    const std::int32_t bottom = static_cast<std::int32_t>(frame_height - p.h) - m;
    switch (settings.corner) {
    case WebcamCorner::TopLeft: p.x = m, p.y = m; break;
    case WebcamCorner::TopRight: p.x = right, p.y = m; break;
    case WebcamCorner::BottomLeft: p.x = m, p.y = bottom; break;
    case WebcamCorner::BottomRight: p.x = right, p.y = bottom; break;
    }
    return p;
}

std::optional<core::RgbaImage> webcam_overlay(const core::RgbaImage& picture,
                                              const WebcamPlacement& placement,
                                              const WebcamSettings& settings) {
    if (placement.w == 0 || placement.h == 0 || picture.empty()) return std::nullopt;
    auto resized = settings.circular
                       ? core::resample::resize(centred_square(picture), placement.w, placement.h,
                                                core::resample::Filter::bilinear)
                       : core::resample::resize(picture, placement.w, placement.h,
                                                core::resample::Filter::bilinear);
    if (!resized) return std::nullopt;
    shape(*resized, placement, settings.border);
    return std::move(*resized);
}

void compose_webcam(core::RgbaImage& frame, const core::RgbaImage& picture,
                    const WebcamSettings& settings) {
    const WebcamPlacement p =
        webcam_placement(frame.width(), frame.height(), picture.width(), picture.height(), settings);
    if (auto shaped = webcam_overlay(picture, p, settings)) overlay::blend(frame, *shaped, p.x, p.y);
}

}  // namespace qy::capture::video
