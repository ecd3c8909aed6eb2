#pragma once
// What a recording paints over the grabbed screen on every frame: its own
// pointer (a white arrow with a black outline and a soft shadow, drawn once
// per scale) and the click highlight (a dot while a button is held, a ring
// that grows and fades after the release). Frames are opaque straight-alpha
// RGBA, or B,G,R,X where they lie as the server wrote them; every pixel
// touched here ends with its fourth byte 255.

#include "capture/screen/pointer.hpp"
#include "capture/screen_frame.hpp"
#include "capture/types.hpp"
#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace qy::capture::video::overlay {

using core::RgbaImage;

// The recorder's pointer at one scale (frame pixels per screen unit).
struct CursorSprite {
    // Draws the arrow for `scale`; a scale that is not finite or is at most
    // 0.25 draws the scale-1 sprite. Fails only when a huge scale makes the
    // sprite exceed the pixel budget.
    static Result<CursorSprite> create(float scale);

    RgbaImage image;         // straight alpha
    std::int32_t hot_x = 0;  // the pixel placed on the pointer position
    std::int32_t hot_y = 0;
    float scale = 1.0f;      // the sanitised scale it was drawn for
};

using Rgb = std::array<std::uint8_t, 3>;
inline constexpr Rgb k_left_click_color{255, 214, 0};   // gold
inline constexpr Rgb k_right_click_color{0, 150, 255};  // blue

// Draws `sprite` (straight alpha) with its top-left pixel at (x, y) of the
// frame, clipped to the frame; transparent sprite pixels leave it untouched.
void blend(RgbaImage& frame, const RgbaImage& sprite, std::int32_t x, std::int32_t y);
void blend(const FramePixels& frame, const RgbaImage& sprite, std::int32_t x,
           std::int32_t y);

// A held button's mark is a filled dot with a stronger ring; the ripple after
// its release is the ring alone.
enum class ClickMark : std::uint8_t { Held, Ripple };
// Draws a click mark centred on (cx, cy) in frame pixels. `alpha` is clamped
// to 0..1. Only the box around the circle is touched.
void draw_click(RgbaImage& frame, Rgb color, ClickMark mark, float cx, float cy, float radius,
                float alpha);
void draw_click(const FramePixels& frame, Rgb color, ClickMark mark, float cx, float cy,
                float radius, float alpha);

// The per-frame click state of one recording: Idle, Held while a button is
// down, Ripple for 0.35 s after the first frame that sees the buttons up.
class ClickHighlight {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    enum class Phase { Idle, Held, Ripple };
    static constexpr std::chrono::duration<double> k_ripple_length{0.35};

    explicit ClickHighlight(Clock now = std::chrono::steady_clock::now);

    // One frame with the pointer at (cx, cy) in frame pixels and the press
    // dot's radius (20 · frame scale): draws what the state calls for and
    // moves the state on.
    void step(RgbaImage& frame, float cx, float cy, float radius, screen::Buttons buttons);
    void step(const FramePixels& frame, float cx, float cy, float radius,
              screen::Buttons buttons);

    Phase phase() const { return m_phase; }
    // The colour of the press being shown (Held) or fading (Ripple).
    Rgb color() const { return m_color; }

private:
    Clock m_now;
    Phase m_phase = Phase::Idle;
    Rgb m_color{};
    std::chrono::steady_clock::time_point m_ripple_start{};
};

// A pointer position in frame pixels, kept as floating point:
// ((pointer − region origin) · scale).
core::Point frame_position(core::IPoint pointer, const core::IRect& region, float scale);

// The recorder's pointer across frames: keeps the sprite and redraws it only
// when the frame scale moved by more than 0.01.
class PointerOverlay {
public:
    // Blends the pointer with its tip on the top-left corner of the frame
    // pixel that holds `at`. Draws nothing when no sprite can be made.
    void draw(RgbaImage& frame, core::Point at, float scale);
    void draw(const FramePixels& frame, core::Point at, float scale);

    const std::optional<CursorSprite>& sprite() const { return m_sprite; }

private:
    std::optional<CursorSprite> m_sprite;
    float m_drawn_for = 0.0f;
};

// Where a sprite's top-left pixel goes so that its hot spot covers the frame
// pixel holding `at` (floored, saturating; NaN counts as 0).
std::pair<std::int32_t, std::int32_t> sprite_origin(const CursorSprite& sprite, core::Point at);

}  // namespace qy::capture::video::overlay
