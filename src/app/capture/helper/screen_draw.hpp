#pragma once
// Drawing on the screen while recording: an opaque window over the recorded
// region shows a still grab of it and the marks the user drags on it, so the
// recording's own grabs show them; a palette in the toolbar picks the tool,
// colour, width and fading. Marks fade out 3.0 to 3.6 s after drawing when
// fading is on.

#include "app/capture/helper/protocol.hpp"
#include "app/frame/frame.hpp"
#include "capture/video/marks.hpp"
#include "core/basics/pixels.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <variant>
#include <vector>

struct ImDrawList;

namespace qy::app::capture_ui::helper {

using qy::capture::video::marks::MarkTool;
using qy::capture::video::marks::ScreenMark;

inline constexpr std::array<core::Rgba8, 6> k_draw_colors{{
    {235, 59, 45, 255},
    {255, 204, 0, 255},
    {52, 199, 89, 255},
    {10, 132, 255, 255},
    {255, 255, 255, 255},
    {20, 20, 20, 255},
}};
inline constexpr double k_fade_start_secs = 3.0;
inline constexpr double k_fade_end_secs = 3.6;
inline constexpr const char* k_backdrop_texture = "screen-draw-backdrop";
inline constexpr const char* k_draw_window_id = "qy-screen-draw";

// The opacity of a mark `age` seconds old while fading: 1 until 3.0 s, then
// down to 0 at 3.6 s; a mark from the future is fully opaque.
float fade_opacity(double age_secs);

// How a mark is painted: its alpha (the highlighter at 45 %), its stroke
// width (the highlighter's three times its width), at least 1.
struct MarkPaint {
    std::uint8_t alpha = 255;
    float stroke = 1;
};
MarkPaint mark_paint(const ScreenMark& mark);

// An arrow from `from` to `to` drawn `width` wide: the shaft to the head's
// base (a little into the head), the head's triangle. None under 1 long.
struct ArrowShape {
    core::Point shaft_end;
    std::array<core::Point, 3> head;  // tip, then the base's two corners
    float head_length = 0;
    float head_width = 0;
};
std::optional<ArrowShape> arrow_shape(core::Point from, core::Point to, float width);

// The ellipse inscribed in the rectangle with corners a and b, as a closed
// outline of `segments` points.
std::vector<core::Point> ellipse_outline(core::Point a, core::Point b, int segments);

// Paints one mark with its points offset by `origin`.
void paint_mark(ImDrawList& list, const ScreenMark& mark, core::Point origin);

class ScreenDraw {
public:
    using Clock = std::chrono::steady_clock;
    struct TimedMark {
        ScreenMark mark;
        Clock::time_point at;  // finished, or when fading was last switched on
    };
    // The still image: pixels until the drawing window first shows it, then
    // its texture's name.
    using Backdrop = std::variant<core::RgbaImage, std::string>;

    // A fresh drawing over `backdrop` (none: a plain background).
    explicit ScreenDraw(std::optional<core::RgbaImage> backdrop);
    // Grabs the region once for the backdrop; a failed grab leaves none.
    static ScreenDraw for_region(const core::IRect& region);

    // Pointer gestures on the drawing surface, in its own coordinates.
    void drag_started(core::Point p);
    void dragged(core::Point p);
    void drag_stopped(Clock::time_point now);

    // Drops the mark being drawn, else the newest one.
    void undo();
    void clear();
    // Switching fading on makes every mark start fading now.
    void set_fade(bool on, Clock::time_point now);

    // Keys of one frame: Ctrl+Z undo, C clear, 1..5 the tools (the highest
    // pressed wins). True when Escape was pressed.
    bool handle_keys(const frame::FrameInput& input);
    bool handle_keys(frame::Context& ctx) { return handle_keys(ctx.input()); }

    // With fading on, drops the marks faded out by `now`.
    void drop_faded(Clock::time_point now);
    // The marks to paint at `now` with their opacity, then the one being
    // drawn.
    std::vector<ScreenMark> visible_marks(Clock::time_point now) const;

    // The drawing window over the region for this frame of the toolbar's
    // window; true when drawing should stop (Escape there).
    bool overlay(frame::Context& ctx, const core::IRect& region);
    // The drawing window's contents for one frame.
    void surface_ui(frame::Context& ctx, bool& stop);
    // The palette's row inside the toolbar; true when drawing should stop.
    bool palette_ui(frame::Context& ctx);

    const std::vector<TimedMark>& marks() const { return m_marks; }
    const std::optional<ScreenMark>& current() const { return m_current; }
    const std::optional<Backdrop>& backdrop() const { return m_backdrop; }
    MarkTool tool() const { return m_tool; }
    void set_tool(MarkTool tool) { m_tool = tool; }
    core::Rgba8 color() const { return m_color; }
    void set_color(core::Rgba8 c) { m_color = c; }
    float width() const { return m_width; }
    void set_width(float w);
    bool fade() const { return m_fade; }
    std::uint32_t frames() const { return m_frames; }
    // Whether the drawing animates (fading marks or a mark being drawn).
    bool animating() const { return m_current.has_value() || (m_fade && !m_marks.empty()); }

private:
    std::vector<TimedMark> m_marks;
    std::optional<ScreenMark> m_current;
    std::optional<Backdrop> m_backdrop;
    core::Rgba8 m_color = k_draw_colors[0];
    float m_width = 6.0f;
    std::uint32_t m_frames = 0;
    bool m_fade = false;
    MarkTool m_tool = MarkTool::Arrow;
};

}  // namespace qy::app::capture_ui::helper
