/*
 * Lets the user draw marks over a screen region and paints them there. Two pieces of UI work on
 * one shared state of tool, colour, width, fade and marks: a child window over the region, which
 * takes the pointer, and a palette row, which changes the settings. A drag runs through
 * drag_started, dragged and drag_stopped, and the finished mark is kept with the time of its
 * release. Each frame of the surface then drops marks that have faded out and paints what
 * visible_marks returns. Points are stored relative to the surface's top-left corner, and the
 * corner is added only when painting.
 */
#include "app/capture/helper/screen_draw.hpp"

#include "app/capture/helper/session_window.hpp"
#include "app/frame/children.hpp"
#include "app/frame/items.hpp"
#include "app/shell/icons.hpp"
#include "app/shell/palette.hpp"
#include "capture/screen/region_grabber.hpp"
#include "core/basics/numeric.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace qy::app::capture_ui::helper {

namespace {

// A freehand point closer than this to the last kept one is dropped, so a slow drag does not pile
// up points.
constexpr float k_min_step = 1.5f;
constexpr float k_highlighter_alpha = 0.45f;

// The key text is only shown in the tooltip. The digits themselves are handled in handle_keys,
// which turns them into a MarkTool by number, so the two must be changed together.
struct ToolEntry {
    MarkTool tool;
    const char* name;
    const char* key;
    int icon;  // -1: drawn by the palette
};
constexpr std::array<ToolEntry, 5> k_tools{{
    {MarkTool::Pen, "Pen", "1", 16},
    {MarkTool::Highlighter, "Highlighter", "2", 17},
    {MarkTool::Arrow, "Arrow", "3", 1},
    {MarkTool::Rectangle, "Rectangle", "4", -1},
    {MarkTool::Ellipse, "Ellipse", "5", -1},
}};

float distance(core::Point a, core::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

bool freehand(MarkTool t) { return t == MarkTool::Pen || t == MarkTool::Highlighter; }

ImVec2 at(core::Point p, core::Point origin) { return ImVec2(p.x + origin.x, p.y + origin.y); }

double seconds_between(ScreenDraw::Clock::time_point from, ScreenDraw::Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// Falls in a straight line from 1 at the fade's start to 0 at its end, so an age halfway between
// gives 0.5. The negated test also sends a NaN age to full opacity.
float fade_opacity(double age_secs) {
    if (!(age_secs > k_fade_start_secs)) return 1.0f;
    const double o = 1.0 - (age_secs - k_fade_start_secs) / (k_fade_end_secs - k_fade_start_secs);
    return static_cast<float>(std::clamp(o, 0.0, 1.0));
}

// The mark's opacity scales its colour's own alpha: an opaque highlighter at opacity 0.5 gives 255
// * 0.5 * 0.45 = 57.4, stored as 57. A highlighter is also three times as wide, so width 6 paints
// 18. A NaN opacity hides the mark, and no stroke gets thinner than 1.
MarkPaint mark_paint(const ScreenMark& mark) {
    const bool highlighter = mark.tool == MarkTool::Highlighter;
    const float opacity = std::isnan(mark.opacity) ? 0.0f : std::clamp(mark.opacity, 0.0f, 1.0f);
    const float alpha = 255.0f * (static_cast<float>(mark.color.a) / 255.0f) * opacity *
                        (highlighter ? k_highlighter_alpha : 1.0f);
    MarkPaint p;
    p.alpha = static_cast<std::uint8_t>(std::clamp(std::round(alpha), 0.0f, 255.0f));
    const float stroke = highlighter ? mark.width * 3 : mark.width;
    p.stroke = std::isnan(stroke) ? 1.0f : std::max(stroke, 1.0f);
    return p;
}

// From (0,0) to (100,0) at width 6 the head is max(21, 12) = 21 long, its base lies at x 79 and
// its corners at y 11.55 and -11.55. The negated length test refuses NaN as well as arrows shorter
// than 1, which have no usable direction.
std::optional<ArrowShape> arrow_shape(core::Point from, core::Point to, float width) {
    const float len = distance(from, to);
    if (!(len >= 1)) return std::nullopt;
    const core::Point u{(to.x - from.x) / len, (to.y - from.y) / len};
    // A short arrow is all head: at length 8 the head is cut to 8 and its base falls on the start
    // point.
    const float head = std::min(len, std::max(3.5f * width, 12.0f));
    const float half = 0.55f * head;
    const core::Point base{to.x - head * u.x, to.y - head * u.y};
    const core::Point n{-u.y, u.x};
    ArrowShape a;
    // The shaft runs 30% into the head, to x 85.3 in the example above, so no gap shows at the
    // base and its blunt end stays behind the tip.
    a.shaft_end = {base.x + 0.3f * (to.x - base.x), base.y + 0.3f * (to.y - base.y)};
    a.head = {to, core::Point{base.x + half * n.x, base.y + half * n.y},
              core::Point{base.x - half * n.x, base.y - half * n.y}};
    a.head_length = head;
    a.head_width = 2 * half;
    return a;
}

// The two points are opposite corners of the bounding box, in either order. The first point is not
// repeated at the end, so callers must draw the outline closed. Fewer than 3 segments are raised
// to 3.
std::vector<core::Point> ellipse_outline(core::Point a, core::Point b, int segments) {
    const float cx = (a.x + b.x) / 2, cy = (a.y + b.y) / 2;
    const float rx = std::abs(b.x - a.x) / 2, ry = std::abs(b.y - a.y) / 2;
    std::vector<core::Point> out;
    out.reserve(static_cast<std::size_t>(std::max(segments, 3)));
    for (int i = 0; i < std::max(segments, 3); ++i) {
        const double t = 2 * std::numbers::pi * i / std::max(segments, 3);
        out.push_back({cx + rx * static_cast<float>(std::cos(t)), cy + ry * static_cast<float>(std::sin(t))});
    }
    return out;
}

void paint_mark(ImDrawList& list, const ScreenMark& mark, core::Point origin) {
    if (mark.points.empty()) return;
    const MarkPaint paint = mark_paint(mark);
    if (paint.alpha == 0) return;
    const ImU32 col = shell::imgui_rgba(mark.color.r, mark.color.g, mark.color.b, paint.alpha);
    // Freehand tools paint all their points; the other tools use just the first and last as their
    // two ends.
    const core::Point first = mark.points.front(), last = mark.points.back();
    switch (mark.tool) {
        case MarkTool::Pen:
        case MarkTool::Highlighter: {
            // A click without movement leaves only equal points, and a line through them would
            // have no length, so it is painted as a disc of the stroke's width.
            const bool dot =
                std::ranges::all_of(mark.points, [&](core::Point p) { return p == first; });
            if (dot) {
                list.AddCircleFilled(at(first, origin), paint.stroke / 2, col, 24);
                return;
            }
            std::vector<ImVec2> pts;
            pts.reserve(mark.points.size());
            for (core::Point p : mark.points) pts.push_back(at(p, origin));
            list.AddPolyline(pts.data(), static_cast<int>(pts.size()), col, ImDrawFlags_None, paint.stroke);
            return;
        }
        case MarkTool::Arrow: {
            const auto arrow = arrow_shape(first, last, mark.width);
            if (!arrow) return;
            list.AddLine(at(first, origin), at(arrow->shaft_end, origin), col, paint.stroke);
            // Rounds off the tail, which the plain line would leave square.
            list.AddCircleFilled(at(first, origin), paint.stroke / 2, col, 24);
            list.AddTriangleFilled(at(arrow->head[0], origin), at(arrow->head[1], origin),
                                   at(arrow->head[2], origin), col);
            return;
        }
        case MarkTool::Rectangle: {
            const ImVec2 a = at(first, origin), b = at(last, origin);
            // A drag may go in any direction, so the corners are sorted into top-left and
            // bottom-right first.
            list.AddRect(ImVec2(std::min(a.x, b.x), std::min(a.y, b.y)),
                         ImVec2(std::max(a.x, b.x), std::max(a.y, b.y)), col, 0.0f, ImDrawFlags_None,
                         paint.stroke);
            return;
        }
        case MarkTool::Ellipse: {
            std::vector<ImVec2> pts;
            for (core::Point p : ellipse_outline(first, last, 64)) pts.push_back(at(p, origin));
            list.AddPolyline(pts.data(), static_cast<int>(pts.size()), col, ImDrawFlags_Closed, paint.stroke);
            return;
        }
    }
}

ScreenDraw::ScreenDraw(std::optional<core::RgbaImage> backdrop) {
    if (backdrop) m_backdrop = Backdrop(std::move(*backdrop));
}

// A failed grab is not passed on as an error: drawing then goes ahead without a backdrop.
ScreenDraw ScreenDraw::for_region(const core::IRect& region) {
    auto grab = qy::capture::screen::capture_region(region);
    if (!grab) return ScreenDraw(std::nullopt);
    return ScreenDraw(std::move(*grab));
}

// NaN is tested first because clamp would let it through.
void ScreenDraw::set_width(float w) { m_width = std::isnan(w) ? 6.0f : std::clamp(w, 2.0f, 24.0f); }

// The start goes in twice so that a shape has a second end to move and a click still has two
// points. Colour, width and tool are copied here, so a change in the palette during the drag
// affects only the next mark.
void ScreenDraw::drag_started(core::Point p) {
    m_current = ScreenMark{{p, p}, m_color, m_width, 1.0f, m_tool};
}

// Goes by the tool of the mark under way, not the selected one, which a key may have changed since
// the press.
void ScreenDraw::dragged(core::Point p) {
    if (!m_current) return;
    auto& pts = m_current->points;
    if (freehand(m_current->tool)) {
        // Measured from the last kept point, so small steps add up: after x 0, a move to 1 is
        // dropped and one to 2 is kept.
        if (distance(pts.back(), p) >= k_min_step) pts.push_back(p);
    } else {
        pts.back() = p;
    }
}

// Does nothing when undo or clear has already removed the mark during the drag. The fade time
// counts from the release, not from the press.
void ScreenDraw::drag_stopped(Clock::time_point now) {
    if (!m_current) return;
    ScreenMark mark = std::move(*m_current);
    m_current.reset();
    // The press put the start point in twice.
    if (freehand(mark.tool) && mark.points.size() >= 3) mark.points.erase(mark.points.begin());
    m_marks.push_back({std::move(mark), now});
}

// A mark still being drawn goes before any finished one. The rest of that drag is then ignored,
// since dragged and drag_stopped need a current mark.
void ScreenDraw::undo() {
    if (m_current)
        m_current.reset();
    else if (!m_marks.empty())
        m_marks.pop_back();
}

void ScreenDraw::clear() {
    m_marks.clear();
    m_current.reset();
}

// Switching the fade on restarts the age of the marks already there; otherwise old ones would
// vanish at once. Setting it on again while it is on leaves the ages alone.
void ScreenDraw::set_fade(bool on, Clock::time_point now) {
    if (on && !m_fade)
        for (auto& m : m_marks) m.at = now;
    m_fade = on;
}

// Undo and clear act at once, in event order, while the tool is set after the loop: with several
// digits in one frame the highest wins. Escape is only reported, and the caller decides what to
// stop. C must come without Ctrl, so Ctrl+C does not wipe the drawing.
bool ScreenDraw::handle_keys(const frame::FrameInput& input) {
    bool escape = false;
    std::optional<MarkTool> picked;
    for (const frame::Event& e : input.events()) {
        if (e.kind != frame::Event::Kind::Key || !e.pressed) continue;
        const bool ctrl = e.modifiers.ctrl;
        if (e.key == frame::Key::Escape) escape = true;
        if (ctrl && e.key == frame::Key::Z) undo();
        if (!ctrl && e.key == frame::Key::C) clear();
        if (e.key >= frame::Key::Num1 && e.key <= frame::Key::Num5) {
            // Key 3 gives the MarkTool numbered 2. This holds only while the enumerators follow
            // the order of the digits.
            const auto t = static_cast<MarkTool>(static_cast<int>(e.key) - static_cast<int>(frame::Key::Num1));
            if (!picked || t > *picked) picked = t;
        }
    }
    if (picked) m_tool = *picked;
    return escape;
}

void ScreenDraw::drop_faded(Clock::time_point now) {
    if (!m_fade) return;
    std::erase_if(m_marks, [&](const TimedMark& m) { return seconds_between(m.at, now) >= k_fade_end_secs; });
}

// Returns copies, oldest first, with the opacity worked out for this moment. It skips faded marks
// itself, since it is const and cannot rely on drop_faded having run. The mark being drawn comes
// last, on top of the others, and does not fade.
std::vector<ScreenMark> ScreenDraw::visible_marks(Clock::time_point now) const {
    std::vector<ScreenMark> out;
    out.reserve(m_marks.size() + 1);
    for (const TimedMark& m : m_marks) {
        if (m_fade && seconds_between(m.at, now) >= k_fade_end_secs) continue;
        ScreenMark mark = m.mark;
        mark.opacity = m_fade ? fade_opacity(seconds_between(m.at, now)) : mark.opacity;
        out.push_back(std::move(mark));
    }
    if (m_current) out.push_back(*m_current);
    return out;
}

bool ScreenDraw::overlay(frame::Context& ctx, const core::IRect& region) {
    frame::ChildOptions c;
    // The size is brought into 1 to INT32_MAX before the cast to int, so an empty region still
    // gets a window and a huge one does not turn negative.
    c.window = session_window("Quillotype Screen Draw", region.x, region.y,
                              static_cast<int>(std::clamp<std::uint32_t>(region.w, 1, INT32_MAX)),
                              static_cast<int>(std::clamp<std::uint32_t>(region.h, 1, INT32_MAX)));
    c.taskbar = false;
    bool stop = false;
    // The contents write to the local stop by reference, so they must not be run after overlay
    // returns.
    const std::function<void(frame::Context&)> contents = [&](frame::Context& c) { surface_ui(c, stop); };
    (void)frame::show_child(ctx, k_draw_window_id, c, contents);
    return stop;
}

void ScreenDraw::surface_ui(frame::Context& ctx, bool& stop) {
    // Focus is asked for once, on the third frame. The count stops at 30, so it can neither
    // overflow nor come round to 3 again.
    if (m_frames < 30) {
        ++m_frames;
        if (m_frames == 3) ctx.focus();
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    // Without padding the content starts exactly in the window's corner, which the marks'
    // coordinates are measured from.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##screen-draw", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    // At least 1 by 1, because ImGui does not accept an invisible button of zero size.
    const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, 1.0f),
                      std::max(ImGui::GetContentRegionAvail().y, 1.0f));
    // One button covers the whole surface, and its activation, hold and release below drive the
    // drag.
    ImGui::InvisibleButton("##surface", size);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Nearly clear black, so the window takes the pointer everywhere.
    list->AddRectFilled(a, ImVec2(a.x + size.x, a.y + size.y),
                        shell::to_imgui(shell::k_pointer_catcher));
    // The backdrop holds pixels until the first frame, then the name of the texture made from
    // them. When the pixel count does not fit the size or the upload fails, it is dropped, so the
    // upload is tried only once. The reference to the pixels is dead after either assignment.
    if (m_backdrop && std::holds_alternative<core::RgbaImage>(*m_backdrop)) {
        const auto& pixels = std::get<core::RgbaImage>(*m_backdrop);
        if (pixels.bytes().size() == std::size_t{pixels.width()} * pixels.height() * 4 &&
            ctx.textures().set_rgba(k_backdrop_texture, pixels, {}))
            m_backdrop = Backdrop(std::string(k_backdrop_texture));
        else
            m_backdrop.reset();
    }
    if (m_backdrop && std::holds_alternative<std::string>(*m_backdrop))
        if (auto tex = ctx.textures().get(std::get<std::string>(*m_backdrop)))
            list->AddImage(tex->id, a, ImVec2(a.x + size.x, a.y + size.y));

    const ImGuiIO& io = ImGui::GetIO();
    const core::Point origin{a.x, a.y};
    auto local = [&](ImVec2 p) { return core::Point{p.x - a.x, p.y - a.y}; };
    // Starts where the button went down, not where the pointer is by now, so a quick stroke keeps
    // its beginning.
    if (ImGui::IsItemActivated() && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
        drag_started(local(io.MouseClickedPos[ImGuiMouseButton_Left]));
    else if (ImGui::IsItemActive() && ImGui::IsMousePosValid())
        dragged(local(io.MousePos));
    // On release the button is no longer active and the branch above is passed over, so the final
    // position is added here before the mark is closed.
    if (ImGui::IsItemDeactivated()) {
        if (ImGui::IsMousePosValid()) dragged(local(io.MousePos));
        drag_stopped(Clock::now());
    }

    if (handle_keys(ctx)) stop = true;
    // Dropping and fading share one time, so both judge a mark's age alike.
    const auto now = Clock::now();
    drop_faded(now);
    for (const ScreenMark& m : visible_marks(now)) paint_mark(*list, m, origin);
    ImGui::End();
    ImGui::PopStyleVar(2);
    ctx.set_cursor(frame::CursorShape::Crosshair);
    if (animating()) ctx.request_redraw();
}

namespace {

// The palette's own 30 × 30 tool button for the two shapes it draws itself.
bool shape_button(MarkTool tool, bool selected, const std::string& tooltip) {
    const shell::UiPalette p = shell::ui_palette(shell::current().dark);
    // Both shape buttons use the same label, so the tool's number must go into the id for ImGui to
    // tell them apart.
    ImGui::PushID(static_cast<int>(tool) + 100);
    const bool clicked = ImGui::InvisibleButton("##shape", ImVec2(30, 30));
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (selected)
        list->AddRectFilled(min, max, shell::to_imgui(p.entry(shell::k_palette_selected)), 6);
    else if (hovered)
        list->AddRectFilled(min, max, shell::to_imgui(p.entry(shell::k_palette_hover)), 6);
    const ImU32 ink = shell::to_imgui(p.entry(shell::k_palette_text));
    // An inset of 8 on each side leaves a 14 × 14 outline in the button.
    const ImVec2 a(min.x + 8, min.y + 8), b(max.x - 8, max.y - 8);
    if (tool == MarkTool::Rectangle) {
        list->AddRect(a, b, ink, 2, ImDrawFlags_None, 1.6f);
    } else {
        std::vector<ImVec2> pts;
        for (core::Point p : ellipse_outline({a.x, a.y}, {b.x, b.y}, 32))
            pts.push_back(ImVec2(p.x, p.y));
        list->AddPolyline(pts.data(), static_cast<int>(pts.size()), ink, ImDrawFlags_Closed, 1.6f);
    }
    // Passed as an argument, so a percent sign in the text is not read as a format.
    if (hovered) ImGui::SetTooltip("%s", tooltip.c_str());
    frame::note_item(tooltip, min, max, hovered, clicked);
    return clicked;
}

bool swatch(core::Rgba8 c, bool current, int index) {
    ImGui::PushID(index);
    const bool clicked = ImGui::InvisibleButton("##swatch", ImVec2(20, 20));
    ImGui::PopID();
    // Reads the rectangle of the item submitted last, so it must come before any other item.
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddCircleFilled(centre, 8, shell::imgui_rgba(c.r, c.g, c.b, c.a), 24);
    // The current colour's ring has radius 9 and thickness 2, so it reaches 10 from the centre,
    // just filling the 20 × 20 button.
    if (current)
        list->AddCircle(centre, 9, shell::to_imgui(shell::k_white), 24, 2);
    else
        list->AddCircle(centre, 9, shell::to_imgui(shell::k_mark_swatch_ring), 24, 1);
    frame::note_item(fmt::format("colour {}", index), min, max, ImGui::IsItemHovered(), clicked);
    return clicked;
}

}  // namespace

bool ScreenDraw::palette_ui(frame::Context& ctx) {
    // Keys are handled before the buttons are drawn, so a tool picked by its digit is highlighted
    // in the same frame.
    bool stop = handle_keys(ctx);
    // Its icons are also the toolbar's (Screen Draw, Delete): ids of its own.
    ImGui::PushID("screen-draw-palette");
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, ImGui::GetStyle().ItemSpacing.y));
    for (std::size_t i = 0; i < k_tools.size(); ++i) {
        const ToolEntry& t = k_tools[i];
        if (i > 0) ImGui::SameLine();
        const std::string tooltip = fmt::format("{} ({})", t.name, t.key);
        const bool selected = m_tool == t.tool;
        const bool clicked = t.icon >= 0
                                 ? shell::icon_button(static_cast<shell::Icon>(t.icon),
                                                      shell::selected_if(selected), tooltip, 30)
                                       .clicked
                                 : shape_button(t.tool, selected, tooltip);
        if (clicked) m_tool = t.tool;
    }
    // Adds 6 to the usual spacing of 4 to set the groups apart.
    ImGui::SameLine(0, 4 + 6);
    for (std::size_t i = 0; i < k_draw_colors.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        if (swatch(k_draw_colors[i], k_draw_colors[i] == m_color, static_cast<int>(i))) m_color = k_draw_colors[i];
    }
    ImGui::SameLine(0, 4 + 6);
    ImGui::SetNextItemWidth(64);
    // The drag edits a copy, so that a new width reaches the member only through set_width.
    float w = m_width;
    if (ImGui::DragFloat("##line-width", &w, 0.2f, 2.0f, 24.0f, "%.1f px", ImGuiSliderFlags_AlwaysClamp)) set_width(w);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Line width");
    frame::note_item("Line width");
    ImGui::SameLine();
    // The width is given because a Selectable of width 0 would take up the rest of the row. It
    // gets the flag by value, so set_fade alone changes it and can restart the marks' ages.
    if (ImGui::Selectable("Fade", m_fade, 0, ImVec2(ImGui::CalcTextSize("Fade").x, 0)))
        set_fade(!m_fade, Clock::now());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Fade out each mark a few seconds after drawing it");
    frame::note_item("Fade");
    ImGui::SameLine();
    if (shell::icon_button(static_cast<shell::Icon>(31), shell::ButtonLook::Plain, "Undo (Ctrl+Z)",
                           28)
            .clicked)
        undo();
    ImGui::SameLine();
    if (shell::icon_button(static_cast<shell::Icon>(38), shell::ButtonLook::Plain, "Clear all (C)",
                           28)
            .clicked)
        clear();
    ImGui::SameLine();
    if (shell::icon_button(static_cast<shell::Icon>(52), shell::ButtonLook::Plain,
                           "Stop drawing (Esc)", 28)
            .clicked)
        stop = true;
    ImGui::PopStyleVar();
    ImGui::PopID();
    return stop;
}

}  // namespace qy::app::capture_ui::helper
