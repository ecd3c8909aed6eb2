/*
 * Rasterises an arrow into an RGBA sprite, blends that sprite into a frame, and paints click marks
 * straight onto the frame from each pixel's distance to the centre. The RgbaImage overloads wrap
 * the frame in a FramePixels view and forward, so the pixel loops exist once and ask the view
 * where red and blue lie. PointerOverlay keeps the sprite between frames, while ClickHighlight
 * keeps a phase, a colour and a start time. Its state moves on only inside step, so step has to
 * run for frames after the release too, or the ripple neither starts nor ends.
 */
#include "capture/video/overlay.hpp"

#include "core/basics/geom.hpp"
#include "core/basics/limits.hpp"
#include "core/basics/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qy::capture::video::overlay {
namespace {

// [SECTION] Pointer sprite

// The arrow in sprite units: tip, left edge down to the tail, the tail and
// back along the right wing.
constexpr std::array<core::Point, 7> k_arrow{{{0.0f, 0.0f},
                                      {0.0f, 16.5f},
                                      {4.2f, 12.6f},
                                      {7.0f, 19.2f},
                                      {9.6f, 18.1f},
                                      {6.9f, 11.6f},
                                      {12.0f, 11.6f}}};

using Polygon = std::array<core::Point, 7>;

// Even-odd rule.
bool inside(const Polygon& poly, float x, float y) {
    // Counts the edges crossed by a ray going right from (x, y); an odd count means inside. The y
    // test passes only when the ends lie on different sides, so horizontal edges are skipped and
    // the division by b.y - a.y cannot be by zero. A vertex shared by two edges is not counted
    // twice where the outline passes through it.
    bool odd = false;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const core::Point a = poly[i];
        const core::Point b = poly[(i + 1) % poly.size()];
        if ((a.y > y) != (b.y > y) && x < a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y)) odd = !odd;
    }
    return odd;
}

// Projects the point onto each edge and clamps t to 0..1, so beyond an end the distance is taken
// to that corner, not to the endless line. A zero-length edge is treated as a point.
float distance_to_edges(const Polygon& poly, float x, float y) {
    float best = INFINITY;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const core::Point a = poly[i];
        const core::Point b = poly[(i + 1) % poly.size()];
        const float ex = b.x - a.x, ey = b.y - a.y;
        const float len2 = ex * ex + ey * ey;
        const float t = len2 > 0.0f ? std::clamp(((x - a.x) * ex + (y - a.y) * ey) / len2, 0.0f, 1.0f)
                                    : 0.0f;
        best = std::min(best, std::hypot(a.x + t * ex - x, a.y + t * ey - y));
    }
    return best;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

// (s · a + f · (255 − a) + 127) div 255: the exact integer straight-alpha mix.
constexpr std::uint8_t mix(std::uint32_t s, std::uint32_t f, std::uint32_t a) {
    // Adding 127 rounds to nearest: s = 255, f = 0, a = 128 gives 32767 / 255 = 128. Alpha 255
    // returns s exactly and alpha 0 returns f.
    return static_cast<std::uint8_t>((s * a + f * (255 - a) + 127) / 255);
}

}  // namespace

Result<CursorSprite> CursorSprite::create(float scale) {
    const float s = std::isfinite(scale) && scale > 0.25f ? scale : 1.0f;
    const std::int64_t p = saturate_ceil<std::int64_t>(2.0f * s);
    // The arrow gets a margin of p + 1 pixels on every side, which leaves room for the shadow's
    // offset. Scale 1 gives p = 2, a 19 by 26 image and the hot spot at (3, 3).
    const std::int64_t w = saturate_ceil<std::int64_t>(13.0f * s) + 2 * p + 2;
    const std::int64_t h = saturate_ceil<std::int64_t>(20.0f * s) + 2 * p + 2;
    if (!limits::fits_pixel_budget(std::uint64_t(w), std::uint64_t(h)))
        return fail("cursor sprite for scale {} is too large", s);
    CursorSprite sprite;
    sprite.image = QY_TRY(RgbaImage::create(std::uint32_t(w), std::uint32_t(h)));
    sprite.hot_x = sprite.hot_y = std::int32_t(p + 1);
    sprite.scale = s;

    Polygon arrow = k_arrow;
    for (core::Point& v : arrow) v = {v.x * s, v.y * s};
    const float hot = float(p + 1);
    const float outline = 1.15f * s;
    const float shadow_dx = 1.2f * s, shadow_dy = 1.6f * s;
    // Each pixel takes 16 samples on a 4 by 4 grid at offsets 0.125, 0.375, 0.625 and 0.875.
    // Subtracting hot moves them into arrow coordinates, where the tip is (0, 0).
    for (std::uint32_t r = 0; r < sprite.image.height(); ++r) {
        for (std::uint32_t c = 0; c < sprite.image.width(); ++c) {
            int fill = 0, edge = 0, shadow = 0;
            for (int j = 0; j < 4; ++j) {
                const float y = float(r) - hot + (float(j) + 0.5f) / 4.0f;
                for (int i = 0; i < 4; ++i) {
                    const float x = float(c) - hot + (float(i) + 0.5f) / 4.0f;
                    // The outline is the band just inside the polygon's border, so it does not
                    // widen the arrow. The shadow is tested only for samples outside the arrow and
                    // therefore cannot darken it.
                    if (inside(arrow, x, y))
                        (distance_to_edges(arrow, x, y) < outline ? edge : fill) += 1;
                    else if (inside(arrow, x - shadow_dx, y - shadow_dy))
                        ++shadow;
                }
            }
            const float fill_f = float(fill) / 16.0f;
            const float cover = float(fill + edge) / 16.0f;
            const float total = cover + 0.35f * float(shadow) / 16.0f;
            if (!(std::min(total, 1.0f) > 0.0f)) continue;
            // Only fill samples add white; outline and shadow add black. Dividing by total undoes
            // the alpha weighting, as the sprite holds straight alpha. With 4 fill, 4 edge and 8
            // shadow samples, total is 0.5 + 0.175 = 0.675, so grey is 94 and alpha 172. A
            // shadow-only pixel is black.
            const std::uint8_t grey = cover > 0.0f ? to_byte(255.0f * fill_f / total) : 0;
            sprite.image.set_pixel(c, r, {grey, grey, grey, to_byte(255.0f * std::min(total, 1.0f))});
        }
    }
    return sprite;
}

// [SECTION] Blending and clicks

void blend(RgbaImage& frame, const RgbaImage& sprite, std::int32_t x, std::int32_t y) {
    blend(FramePixels::of(frame), sprite, x, y);
}

void blend(const FramePixels& frame, const RgbaImage& sprite, std::int32_t x,
           std::int32_t y) {
    const int fr = frame.red(), fb = frame.blue();
    // Work in 64 bits so that positions near the i32 limits cannot wrap.
    const std::int64_t c0 = std::max<std::int64_t>(0, -std::int64_t{x});
    const std::int64_t r0 = std::max<std::int64_t>(0, -std::int64_t{y});
    // The bounds are sprite columns and rows, with the end excluded. A sprite 19 wide at x = 90 in
    // a frame 100 wide draws columns 0 to 9; at x = -3 it starts at column 3. A sprite wholly
    // outside gives an end at or below the start, so nothing is drawn.
    const std::int64_t c1 = std::min<std::int64_t>(sprite.width(), std::int64_t{frame.width} - x);
    const std::int64_t r1 = std::min<std::int64_t>(sprite.height(), std::int64_t{frame.height} - y);
    for (std::int64_t r = r0; r < r1; ++r) {
        const std::uint8_t* src = sprite.row(std::uint32_t(r));
        std::uint8_t* dst = frame.row(std::uint32_t(y + r));
        for (std::int64_t c = c0; c < c1; ++c) {
            const std::uint8_t* s = src + c * 4;
            const std::uint32_t a = s[3];
            if (a == 0) continue;
            std::uint8_t* f = dst + (x + c) * 4;
            f[fr] = mix(s[0], f[fr], a);
            f[1] = mix(s[1], f[1], a);
            f[fb] = mix(s[2], f[fb], a);
            f[3] = 255;
        }
    }
}

void draw_click(RgbaImage& frame, Rgb color, ClickMark mark, float cx, float cy, float radius,
                float alpha) {
    draw_click(FramePixels::of(frame), color, mark, cx, cy, radius, alpha);
}

void draw_click(const FramePixels& frame, Rgb color, ClickMark mark, float cx, float cy,
                float radius, float alpha) {
    // An empty frame has no last column or row to clip the box to.
    if (frame.empty()) return;
    const bool ripple = mark == ClickMark::Ripple;
    const int at[3] = {frame.red(), 1, frame.blue()};
    // The ring takes 12% of the radius but at least 1.5 pixels: radius 20 gives a ring of 2.4 and
    // an inner radius of 17.6.
    const float ring = std::max(0.12f * radius, 1.5f);
    const float inner = radius - ring;
    const float a = clamp_nan(alpha, 0.0f, 1.0f);
    // Unlike in blend, these bounds include their last column and row. The extra pixel around the
    // circle holds its soft rim.
    const std::int64_t c0 = std::max<std::int64_t>(0, saturate_floor<std::int64_t>(cx - radius - 1.0f));
    const std::int64_t c1 = std::min<std::int64_t>(frame.width - 1,
                                                   saturate_ceil<std::int64_t>(cx + radius + 1.0f));
    const std::int64_t r0 = std::max<std::int64_t>(0, saturate_floor<std::int64_t>(cy - radius - 1.0f));
    const std::int64_t r1 = std::min<std::int64_t>(frame.height - 1,
                                                   saturate_ceil<std::int64_t>(cy + radius + 1.0f));
    for (std::int64_t r = r0; r <= r1; ++r) {
        std::uint8_t* row = frame.row(std::uint32_t(r));
        for (std::int64_t c = c0; c <= c1; ++c) {
            const float d = std::hypot(float(c) + 0.5f - cx, float(r) + 0.5f - cy);
            // Coverage falls linearly over one pixel centred on the rim: for radius 20 it is 1 at
            // distance 19.5, 0.5 at 20 and 0 at 20.5.
            const float coverage = clamp_nan(radius - d + 0.5f, 0.0f, 1.0f);
            if (coverage == 0.0f) continue;
            float weight = 0.75f;
            if (!(d > inner)) {
                if (ripple) continue;
                weight = 0.38f;
            }
            const float e = coverage * weight * a;
            std::uint8_t* f = row + c * 4;
            for (int k = 0; k < 3; ++k)
                f[at[k]] = to_byte(float(color[k]) * e + float(f[at[k]]) * (1.0f - e));
            f[3] = 255;
        }
    }
}

// [SECTION] Click state

ClickHighlight::ClickHighlight(Clock now) : m_now(std::move(now)) {}

void ClickHighlight::step(RgbaImage& frame, float cx, float cy, float radius,
                          screen::Buttons buttons) {
    step(FramePixels::of(frame), cx, cy, radius, buttons);
}

void ClickHighlight::step(const FramePixels& frame, float cx, float cy, float radius,
                          screen::Buttons buttons) {
    // A pressed button wins over any phase, so a new press cuts a running ripple short. Left takes
    // precedence when both are down, and the colour is stored because the ripple is drawn after
    // the buttons are up.
    if (buttons.left || buttons.right) {
        m_color = buttons.left ? k_left_click_color : k_right_click_color;
        m_phase = Phase::Held;
        draw_click(frame, m_color, ClickMark::Held, cx, cy, radius, 1.0f);
        return;
    }
    switch (m_phase) {
    case Phase::Idle:
        return;
    case Phase::Held:
        // The start time is set only on this transition, and control goes on to draw, so the first
        // frame after the release already shows the ring.
        m_phase = Phase::Ripple;
        m_ripple_start = m_now();
        break;
    case Phase::Ripple:
        break;
    }
    const double tau = std::chrono::duration<double>(m_now() - m_ripple_start) / k_ripple_length;
    // A clock that ran backwards counts as the ripple's start.
    const float t = float(std::max(tau, 0.0));
    // A finished ripple draws nothing on the frame that ends it.
    if (!(t < 1.0f)) {
        m_phase = Phase::Idle;
        return;
    }
    // Halfway through, at 0.175 s, a radius of 20 has grown to 26 and alpha has dropped to 0.5.
    draw_click(frame, m_color, ClickMark::Ripple, cx, cy, radius * (1.0f + 0.6f * t), 1.0f - t);
}

// [SECTION] Pointer

core::Point frame_position(core::IPoint pointer, const core::IRect& region, float scale) {
    // The differences are taken in 64 bits: two i32 screen positions can be
    // further apart than an i32 holds.
    const double dx = double(std::int64_t{pointer.x} - region.x);
    const double dy = double(std::int64_t{pointer.y} - region.y);
    // Pointer (150, 80) in a region at (100, 50) with scale 2 gives (100, 60). A pointer left of
    // or above the region gives negative values, which are kept; the drawing code clips.
    return {float(dx * scale), float(dy * scale)};
}

std::pair<std::int32_t, std::int32_t> sprite_origin(const CursorSprite& sprite, core::Point at) {
    // Flooring, unlike truncation, keeps positions just left of the frame outside it: with hot_x =
    // 3, 10.7 gives 7 and -0.5 gives -4.
    const std::int64_t x = std::int64_t{saturate_floor<std::int32_t>(at.x)} - sprite.hot_x;
    const std::int64_t y = std::int64_t{saturate_floor<std::int32_t>(at.y)} - sprite.hot_y;
    // Subtracting the hot spot from a floor that saturated at the lowest i32 would leave the i32
    // range, hence the 64-bit sum and this clamp.
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    return {std::int32_t(std::clamp(x, lo, hi)), std::int32_t(std::clamp(y, lo, hi))};
}

void PointerOverlay::draw(RgbaImage& frame, core::Point at, float scale) {
    draw(FramePixels::of(frame), at, scale);
}

void PointerOverlay::draw(const FramePixels& frame, core::Point at, float scale) {
    // Compared with the scale asked for, not the sanitised one, so that a
    // scale replaced by 1 does not redraw the sprite on every frame.
    if (!m_sprite || std::abs(m_drawn_for - scale) > 0.01f) {
        Result<CursorSprite> sprite = CursorSprite::create(scale);
        if (!sprite) {
            // Dropping the old sprite keeps a pointer of the wrong size off the frame, and the
            // missing sprite makes the next call try again.
            m_sprite.reset();
            return;
        }
        m_sprite = std::move(*sprite);
        m_drawn_for = scale;
    }
    const auto [x, y] = sprite_origin(*m_sprite, at);
    blend(frame, m_sprite->image, x, y);
}

}  // namespace qy::capture::video::overlay
