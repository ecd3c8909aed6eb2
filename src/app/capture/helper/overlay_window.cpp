// The selection overlay's windows and drawing.
//
// [SECTION] Layout helpers
// [SECTION] Drawing
// [SECTION] Windows

#include "app/capture/helper/overlay_window.hpp"

#include "app/frame/frame.hpp"
#include "app/frame/panels.hpp"
#include "app/frame/textures.hpp"
#include "app/frame/window_system.hpp"
#include "app/shell/icons.hpp"
#include "app/shell/palette.hpp"
#include "app/shell/theme.hpp"
#include "capture/screen/pointer.hpp"
#include "core/basics/log.hpp"
#include "core/basics/numeric.hpp"

#include <imgui.h>

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

namespace qy::app::capture_ui::helper {

namespace {

using shell::Color32;

// Toolbar size assumed when placing it. The real window sizes itself to its buttons, so these two
// numbers only steer `toolbar_origin`; presses are tested against the rectangle measured while
// drawing.
constexpr float k_toolbar_width = 330;
constexpr float k_toolbar_height = 46;
// The magnifier shows 15 by 15 picture pixels at 9 points each, and 15 * 9 = 135. The cell offsets
// and texture coordinates in `draw_magnifier` depend on this product.
constexpr float k_magnifier_side = 135;
// Shortest time between two focus requests in `keep_focus`, in the unit of `ctx.time()`.
constexpr double k_refocus_interval = 0.3;

ImU32 col(Color32 c) { return shell::to_imgui(c); }
ImVec2 iv(core::Point p) { return {p.x, p.y}; }

// Shared by every monitor's window of one overlay.
struct Runtime {
    // Empty until `show_monitor_windows` moves the real overlay in; an empty `shots` list is how a
    // window knows it is still being primed.
    Overlay overlay;
    frame::WindowId root = 0;
    // The primary button after the last round's events, shared so every
    // window sees the same press and release even while X11's implicit grab
    // sends pointer events only to the window that was pressed.
    bool button_down = false;
    // The button's state before the first step of `round`. Each window starts its replay from this
    // value, so they all work out the same held state at each step.
    bool round_started_down = false;
    // Pointer motion, presses and releases of the primary button in the
    // order the windows received them, in screen points: a drag quicker
    // than one frame still starts where it was pressed and ends where it
    // was released. `incoming` fills while a round is drawn; `round` is what
    // every window replays in the current one. Only these events move the
    // gesture on: the server's polled button and pointer run ahead of the
    // events not read yet, so a gesture fed from both would see the same
    // press twice, once at a later place.
    struct Step {
        // Kept in global coordinates because the window that replays a step is often not the one
        // that received it; each window converts it back with its own panel.
        core::Point global;
        enum class Kind : std::uint8_t { Move, Press, Release } kind = Kind::Move;
    };
    std::vector<Step> incoming;
    std::vector<Step> round;
    // Which windows have the keyboard focus, by shot, from focus events.
    std::vector<bool> focused;
    // Each window's toolbar rectangle as last drawn, so a press on it is not
    // also taken as the start of a new region.
    std::vector<std::optional<core::Rect>> toolbar_rects;
    // A stand-in drawn into a hidden window before its overlay comes.
    bool priming = false;
};

}  // namespace

// [SECTION] Layout helpers

std::string_view help_hint(const core::SelectionKind& selection, core::CaptureMode mode) {
    using core::SelectionKind;
    // The selection kind is tested before the mode, so a window or panoramic selection keeps its
    // own hint in video mode. The mode only decides between the last two texts.
    if (std::holds_alternative<SelectionKind::Window>(selection))
        return "Click a window to capture it";
    if (std::holds_alternative<SelectionKind::ScrollingWindow>(selection))
        return "Click a scrollable window (or drag an area) to capture its full contents";
    if (std::holds_alternative<SelectionKind::Panoramic>(selection))
        return "Drag to select the area you will scroll or pan";
    if (std::holds_alternative<SelectionKind::FixedRegion>(selection))
        return "Click to capture the fixed-size area";
    if (std::holds_alternative<SelectionKind::GrabText>(selection))
        return "Drag over the text you want to grab";
    if (mode == core::CaptureMode::Video)
        return "Drag to select the area to record, or click a window";
    return "Drag to select a region  \u2022  Click to capture a window";
}

// Centres the toolbar under the region, then tries above it, then inside its lower edge. In a 1080
// high panel, a region from 500 to 1060 would put it at 1070, and 1070 + 46 passes the bottom, so
// it goes to 500 - 56 = 444. A region from 0 to 1080 gives -56 there, so it ends at 1080 - 56 =
// 1024.
core::Point toolbar_origin(const core::Rect& region, const core::Rect& panel) {
    const float centre = (region.x + region.right()) / 2;
    // The inner max keeps the upper bound from dropping below the lower one in a panel narrower
    // than 338 points; `std::clamp` is undefined when its bounds are reversed.
    const float x = std::clamp(centre - k_toolbar_width / 2, panel.x + 4,
                               std::max(panel.right() - k_toolbar_width - 4, panel.x + 4));
    float y = region.bottom() + 10;
    if (y + k_toolbar_height > panel.bottom()) y = region.y - k_toolbar_height - 10;
    if (y < panel.y) y = region.bottom() - k_toolbar_height - 10;
    return {x, y};
}

// Places the box 24 points right of and below the pointer, and flips each axis on its own when it
// would pass the panel's edge. With the panel ending at 1920 and the pointer at x 1800, 1800 + 159
// is too far, so the box starts at 1800 - 159 = 1641.
core::Point magnifier_origin(core::Point p, const core::Rect& panel) {
    core::Point o{p.x + 24, p.y + 24};
    if (panel.right() < p.x + 24 + k_magnifier_side) o.x = p.x - 24 - k_magnifier_side;
    // The extra 40 points leave room for the readout that `draw_magnifier` puts under the box,
    // which ends 32 points below it.
    if (panel.bottom() < p.y + 24 + k_magnifier_side + 40) o.y = p.y - 24 - k_magnifier_side - 40;
    return o;
}

// [SECTION] Drawing

namespace {

// Converts the two corners and does not clip. A region that spans monitors therefore reaches past
// this panel, and each window shows its own part of it.
core::Rect to_window_rect(const Overlay& o, std::size_t shot, const core::Rect& panel,
                          const core::Rect& r) {
    const core::Point a = to_window(o, shot, panel, r.top_left());
    const core::Point b = to_window(o, shot, panel, r.bottom_right());
    return core::Rect::from_edges(a.x, a.y, b.x, b.y);
}

// Shades the panel except for the highlight, using up to four bands. With a panel of 0 to 100 both
// ways and a highlight at x 20 to 60, y 30 to 50, the full-width bands cover y 0 to 30 and 50 to
// 100, and the side bands cover x 0 to 20 and 60 to 100 between them. The bands do not overlap, so
// no spot is shaded twice.
void draw_dimming(ImDrawList* dl, const core::Rect& panel, const std::optional<core::Rect>& hl,
                  bool heavy) {
    // The comparisons are strict, so a region on the neighbouring monitor that only touches this
    // panel's edge does not count as overlapping, and this panel is shaded whole.
    const bool overlaps = hl && hl->right() > panel.x && hl->x < panel.right() &&
                          hl->bottom() > panel.y && hl->y < panel.bottom();
    if (!overlaps) {
        dl->AddRectFilled(iv(panel.top_left()), iv(panel.bottom_right()),
                          col(shell::k_overlay_shade));
        return;
    }
    const ImU32 c = col(heavy ? shell::k_overlay_heavy_shade : shell::k_overlay_shade);
    const core::Rect& h = *hl;
    if (h.y > panel.y) dl->AddRectFilled(iv(panel.top_left()), ImVec2(panel.right(), h.y), c);
    if (h.bottom() < panel.bottom())
        dl->AddRectFilled(ImVec2(panel.x, h.bottom()), iv(panel.bottom_right()), c);
    // The highlight may start above the panel or end below it, so the side bands are cut to the
    // part of its height that lies inside.
    const float top = std::max(h.y, panel.y);
    const float bottom = std::min(h.bottom(), panel.bottom());
    if (bottom > top) {
        if (h.x > panel.x) dl->AddRectFilled(ImVec2(panel.x, top), ImVec2(h.x, bottom), c);
        if (h.right() < panel.right())
            dl->AddRectFilled(ImVec2(h.right(), top), ImVec2(panel.right(), bottom), c);
    }
}

// Shows the size in picture pixels: `ratio` turns window points into logical pixels and `scale`
// turns those into physical ones. On a monitor scaled by 2 whose window is measured in device
// pixels, 400 points * 0.5 * 2 gives 400.
void draw_size_label(ImDrawList* dl, const core::Rect& hl, const core::Rect& panel, float scale,
                     float ratio) {
    const std::string text = fmt::format("{:.0f} \u00d7 {:.0f}", std::round(hl.w * ratio * scale),
                                         std::round(hl.h * ratio * scale));
    ImFont* font = shell::font({13, shell::Family::Proportional});
    const ImVec2 size = font->CalcTextSizeA(13, 1e9f, 0, text.c_str());
    // The label sits above the highlight only with more than 28 points of room there. A highlight
    // 20 points below the panel's top would push it to -4, so it moves inside the top left corner.
    const core::Point at =
        hl.y > panel.y + 28 ? core::Point{hl.x, hl.y - 24} : core::Point{hl.x + 4, hl.y + 4};
    dl->AddRectFilled(iv(at), ImVec2(at.x + size.x + 10, at.y + size.y + 6),
                      col(shell::k_overlay_label_fill), 4);
    dl->AddText(font, 13, ImVec2(at.x + 5, at.y + 3), col(shell::k_white), text.c_str());
}

// Draws a 9 point square centred on each handle's point. The cast relies on the `BoxHandle` values
// running from 0 to `k_box_handle_count` - 1 without gaps.
void draw_handles(ImDrawList* dl, const core::Rect& r) {
    for (std::uint8_t i = 0; i < core::k_box_handle_count; ++i) {
        const core::Point p = core::box_handle_point(r, static_cast<core::BoxHandle>(i));
        dl->AddRectFilled(ImVec2(p.x - 4.5f, p.y - 4.5f), ImVec2(p.x + 4.5f, p.y + 4.5f),
                          col(shell::k_white), 2);
        dl->AddRect(ImVec2(p.x - 4.5f, p.y - 4.5f), ImVec2(p.x + 4.5f, p.y + 4.5f),
                    col(shell::k_overlay_highlight), 2, 0, 1.5f);
    }
}

void draw_magnifier(ImDrawList* dl, const Overlay& o, std::size_t shot,
                    const frame::TextureHandle& tex, core::Point p, const core::Rect& panel) {
    // `o.pointer` must be set, as it is read without a test below; `monitor_ui` checks it before
    // calling. `p` is the same pointer in window points and only places the box, while the global
    // one picks the pixels.
    const Shot& s = o.shots[shot];
    const float scale = static_cast<float>(s.image.width()) /
                        static_cast<float>(std::max<std::uint32_t>(s.monitor.width, 1));
    const core::Point box = magnifier_origin(p, panel);
    const core::Point g = *o.pointer;
    // The picture pixel under the pointer. With the monitor at x 1920, a scale of 1.5 and the
    // pointer at 2020.5, 100.5 * 1.5 = 150.75, and rounding down names pixel 150, the one that
    // holds the pointer.
    const float X = std::floor((g.x - static_cast<float>(s.monitor.x)) * scale);
    const float Y = std::floor((g.y - static_cast<float>(s.monitor.y)) * scale);
    const ImVec2 bmin = iv(box);
    const ImVec2 bmax(box.x + k_magnifier_side, box.y + k_magnifier_side);
    dl->AddRectFilled(ImVec2(bmin.x - 3, bmin.y - 3), ImVec2(bmax.x + 3, bmax.y + 3),
                      col(shell::k_magnifier_fill), 6);
    // At least 1, because an empty picture would otherwise make the texture coordinates below
    // divide by zero.
    const float iw = static_cast<float>(std::max<std::uint32_t>(s.image.width(), 1));
    const float ih = static_cast<float>(std::max<std::uint32_t>(s.image.height(), 1));
    // Takes the pixels from X - 7 up to, but not including, X + 8, which is 15 with the pointed
    // one in the middle. Near the picture's edge these coordinates leave the range 0 to 1.
    frame::draw_texture(dl, tex, bmin, bmax, ImVec2((X - 7) / iw, (Y - 7) / ih),
                        ImVec2((X + 8) / iw, (Y + 8) / ih));
    // The middle cell: seven cells of 9 points come before it, so it runs from 63 to 72 on both
    // axes.
    const ImVec2 cell0(bmin.x + 63, bmin.y + 63);
    const ImVec2 cell1(bmin.x + 72, bmin.y + 72);
    dl->AddRect(cell0, cell1, col(shell::k_overlay_highlight), 0, 0, 1.5f);
    const float mid = (cell0.y + cell1.y) / 2;
    // The guide line is drawn in two pieces that stop at the middle cell, so the pointed pixel's
    // colour stays uncovered.
    dl->AddLine(ImVec2(bmin.x, mid), ImVec2(cell0.x, mid), col(shell::k_overlay_faint_highlight),
                1);
    dl->AddLine(ImVec2(cell1.x, mid), ImVec2(bmax.x, mid), col(shell::k_overlay_faint_highlight),
                1);
    dl->AddRect(bmin, bmax, col(shell::k_white), 4, 0, 1);

    std::string colour;
    // Negative positions are raised to 0 before the cast, since converting a negative float to an
    // unsigned integer is undefined. Past the right or bottom edge no pixel is read and the colour
    // text stays empty, while the coordinates are still shown as they are.
    const float cxp = std::max(X, 0.0f);
    const float cyp = std::max(Y, 0.0f);
    if (cxp < static_cast<float>(s.image.width()) && cyp < static_cast<float>(s.image.height())) {
        const auto px =
            s.image.pixel(static_cast<std::uint32_t>(cxp), static_cast<std::uint32_t>(cyp));
        colour = fmt::format("#{:02X}{:02X}{:02X}", px.r, px.g, px.b);
    }
    const std::string text = fmt::format("{:.0f}, {:.0f}   {}", X, Y, colour);
    const ImVec2 r0(bmin.x, bmax.y + 6);
    const ImVec2 r1(bmax.x, bmax.y + 32);
    dl->AddRectFilled(r0, r1, col(shell::k_magnifier_fill), 6);
    ImFont* mono = shell::font({11.5f, shell::Family::Monospace});
    const ImVec2 ts = mono->CalcTextSizeA(11.5f, 1e9f, 0, text.c_str());
    dl->AddText(mono, 11.5f, ImVec2((r0.x + r1.x - ts.x) / 2, (r0.y + r1.y - ts.y) / 2),
                col(shell::k_white), text.c_str());
}

// Centres the box across the panel, with its middle 60 points below the top. The wrap width of 600
// has to be the same in the measuring and the drawing call, or the text would not fit its box.
void draw_help(ImDrawList* dl, const Overlay& o, const core::Rect& panel) {
    const std::string text =
        std::string(help_hint(o.selection, o.mode)) +
        "\nF fullscreen   M magnifier   H hide help   Shift square   Esc cancel";
    ImFont* font = shell::font({14, shell::Family::Proportional});
    const ImVec2 ts = font->CalcTextSizeA(14, 1e9f, 600, text.c_str());
    const ImVec2 size(ts.x + 28, ts.y + 18);
    const ImVec2 at((panel.x + panel.right() - size.x) / 2, panel.y + 60 - size.y / 2);
    dl->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), col(shell::k_overlay_label_fill),
                      10);
    dl->AddText(font, 14, ImVec2(at.x + 14, at.y + 9), col(shell::k_white), text.c_str(), nullptr,
                600);
}

// The all-in-one toolbar: an action, a cancel, or "Redo selection".
std::optional<HelperResponse> toolbar(Overlay& o, std::size_t shot, const core::Rect& panel,
                                      std::optional<core::Rect>& drawn) {
    // The region must be set; `monitor_ui` checks that before it calls this.
    const core::Rect region = to_window_rect(o, shot, panel, *o.region);
    const core::Point at = toolbar_origin(region, panel);
    ImGui::SetNextWindowPos(iv(at));
    // One colour and four style variables are pushed here and popped after `End`. A new push, or a
    // return in between, has to keep the two counts equal.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, shell::to_imgui_vec(shell::k_session_panel));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
    std::optional<OverlayAction> chosen;
    bool cancel = false;
    // The window resizes to its content, so its true size is known only once it is laid out, and
    // it does not take the focus when it appears.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoFocusOnAppearing;
    if (ImGui::Begin("aio-toolbar", nullptr, flags)) {
        struct Button {
            int icon;
            const char* tip;
            std::optional<OverlayAction> action;
        };
        const Button buttons[] = {
            {24, "Capture Image (Enter)", OverlayAction::CaptureImage},
            {25, "Record Video", OverlayAction::RecordVideo},
            {55, "Panoramic Capture (scroll manually)", OverlayAction::Panoramic},
            {8, "Scrolling Capture (auto-scroll)", OverlayAction::Scrolling},
            {56, "Grab Text", OverlayAction::GrabText},
        };
        // A click is only noted inside the window and acted on after `End` and the pops, so that a
        // return cannot leave ImGui's stacks unbalanced.
        for (const auto& b : buttons) {
            if (shell::icon_button(static_cast<shell::Icon>(b.icon), shell::ButtonLook::Plain,
                                   b.tip, 34)
                    .clicked)
                chosen = b.action;
            ImGui::SameLine();
        }
        // A vertical separator between the actions and the two others.
        const ImVec2 sep = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(1, 34));
        ImGui::GetWindowDrawList()->AddLine(ImVec2(sep.x, sep.y + 4), ImVec2(sep.x, sep.y + 30),
                                            ImGui::GetColorU32(ImGuiCol_Separator), 1);
        ImGui::SameLine();
        if (shell::icon_button(static_cast<shell::Icon>(58), shell::ButtonLook::Plain,
                               "Redo selection", 34)
                .clicked) {
            // With no region left, the next frame goes back to highlighting windows and showing
            // the crosshairs, and the toolbar is no longer drawn.
            o.region.reset();
            o.picked_window.reset();
        }
        ImGui::SameLine();
        if (shell::icon_button(static_cast<shell::Icon>(52), shell::ButtonLook::Plain,
                               "Cancel (Esc)", 34)
                .clicked)
            cancel = true;
        // Stores the rectangle as laid out, in the window's points, for the press test in the next
        // round. It stays empty when `Begin` reports nothing to draw.
        const ImVec2 pos = ImGui::GetWindowPos();
        const ImVec2 size = ImGui::GetWindowSize();
        drawn = core::Rect{pos.x, pos.y, size.x, size.y};
    }
    // ImGui wants `End` called even when `Begin` returned false, hence its place outside the
    // block.
    ImGui::End();
    ImGui::PopStyleVar(4);
    ImGui::PopStyleColor();

    if (cancel) {
        // `done` is set together with the answer, here and below, so the windows drawn later in
        // the same round do not take the gesture further.
        o.done = true;
        return HelperResponse(response::Cancelled{});
    }
    // A region under 2 logical pixels on either side gives no answer: the click is dropped and the
    // toolbar stays up. The region is tested again because the redo button may have just cleared
    // it.
    if (chosen && !o.done && o.region && o.region->w >= 2 && o.region->h >= 2) {
        o.done = true;
        return produce(o, *o.region, *chosen);
    }
    return std::nullopt;
}

// One monitor's window for one frame: interaction, then drawing.
std::optional<HelperResponse> monitor_ui(Runtime& rt, frame::Context& ctx, std::size_t shot) {
    Overlay& o = rt.overlay;
    Shot& s = o.shots[shot];
    // The picture is sent once for each window. If that fails, `uploaded` stays false and the next
    // frame tries again.
    if (!s.uploaded) {
        frame::TextureOptions options;
        // Nearest filtering keeps magnified pixels as sharp squares instead of blending
        // neighbours, which would blur the very pixel the user is aiming at.
        options.magnify = frame::TextureFilter::Nearest;
        options.minify = frame::TextureFilter::Nearest;
        if (ctx.textures().set_rgba(fmt::format("shot-{}", shot), s.image, options))
            s.uploaded = true;
        if (s.uploaded && !rt.priming) log_timing(fmt::format("picture uploaded on monitor {}", shot));
    }
    frame::PanelOptions panel_options;
    panel_options.padding = ImVec2(0, 0);
    panel_options.fill = 0;
    frame::begin_central_panel("overlay", panel_options);
    // Must match the panel used in `MonitorWindow::ui`, where events were turned into global
    // points; with a different one the replayed positions would shift.
    const core::Rect panel{0, 0, ctx.width(), ctx.height()};

    // The pointer from the X server when there is one: motion during a drag
    // reaches only the pressed window, so each window places the shared
    // pointer itself. Without it, the window's own pointer.
    WindowPointer in;
    in.panel = panel;
    in.shift = ImGui::GetIO().KeyShift;
    const core::Rect m = monitor_rect(o, shot);
    // The right and bottom edges are left out, so with monitors at 0 to 1920 and 1920 to 3840 a
    // pointer at exactly 1920 belongs to the second alone. Outside the monitor the position is
    // empty, but presses and releases are still passed on.
    auto place = [&](WindowPointer& p, core::Point g) {
        p.hovered = g.x >= m.x && g.x < m.right() && g.y >= m.y && g.y < m.bottom();
        p.position = p.hovered ? std::optional(to_window(o, shot, panel, g)) : std::nullopt;
    };
    if (auto g = qy::capture::screen::cursor_position()) {
        place(in, core::Point{static_cast<float>(g->x), static_cast<float>(g->y)});
    } else {
        const ImGuiIO& io = ImGui::GetIO();
        if (ImGui::IsMousePosValid()) in.position = core::Point{io.MousePos.x, io.MousePos.y};
        // The flag keeps the window counted as hovered while a pressed item is active, as happens
        // during a drag.
        in.hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    }
    // A reference to this window's slot. Until the reset below it holds the toolbar as drawn last
    // time, which is what the user saw when pressing.
    auto& bar = rt.toolbar_rects[shot];
    auto on_bar = [&](const WindowPointer& p) {
        return bar && p.position && p.position->x >= bar->x && p.position->x <= bar->right() &&
               p.position->y >= bar->y && p.position->y <= bar->bottom();
    };
    // This round's events first, each at its own position, then the pointer
    // as it is now, which only hovers: the gesture has not reached it yet.
    std::optional<HelperResponse> answer;
    bool down = rt.round_started_down;
    for (const Runtime::Step& step : rt.round) {
        // One overlay gives one answer, so the steps after the one that ended it are dropped.
        if (answer || o.done) break;
        WindowPointer ev;
        ev.panel = panel;
        ev.shift = in.shift;
        place(ev, step.global);
        ev.pressed = step.kind == Runtime::Step::Kind::Press;
        ev.released = step.kind == Runtime::Step::Kind::Release;
        // The held state follows the steps, not the button as it is now. From a released button,
        // the steps press, move and release give held, held and not held, even when all three came
        // within one frame.
        if (ev.pressed) down = true;
        if (ev.released) down = false;
        ev.down = down;
        // Only the press is taken away; moves and releases over the toolbar still reach the
        // gesture, so a drag that ends there can finish.
        if (on_bar(ev)) ev.pressed = false;
        answer = handle_pointer(o, shot, ev);
    }
    // Cleared after the replay has used it and before drawing. Only a toolbar drawn this frame
    // fills it again, so one that vanished or moved to another monitor no longer blocks presses
    // here.
    bar.reset();
    const auto hovered = hovered_window(o, shot, in);
    if (!answer && !o.done) answer = handle_pointer(o, shot, in);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Without an uploaded texture the picture is skipped and the shading, outline and texts are
    // still drawn.
    if (auto tex = ctx.textures().get(fmt::format("shot-{}", shot)))
        frame::draw_texture(dl, *tex, iv(panel.top_left()), iv(panel.bottom_right()));

    const float ratio = window_ratio(o, shot, panel);
    // Physical picture pixels for each logical pixel, whereas `ratio` is logical pixels for each
    // window point; the size label needs both.
    const float scale = static_cast<float>(s.image.width()) /
                        static_cast<float>(std::max<std::uint32_t>(s.monitor.width, 1));
    const bool inside =
        in.position &&
        (in.hovered || (in.position->x >= panel.x && in.position->x <= panel.right() &&
                        in.position->y >= panel.y && in.position->y <= panel.bottom()));
    // What to highlight, in order: the chosen region, then the fixed-size area around the pointer,
    // then the window under it. Only a region gets the heavy shade and the thinner outline.
    std::optional<core::Rect> hl;
    bool from_region = false;
    if (o.region) {
        hl = to_window_rect(o, shot, panel, *o.region);
        from_region = true;
    } else if (const auto* fixed = std::get_if<core::SelectionKind::FixedRegion>(&o.selection)) {
        // The fixed area is centred on the pointer and shown only in the window that holds it: 800
        // by 600 at (1000, 500) covers x 600 to 1400 and y 200 to 800. It is not cut to the
        // monitor.
        if (inside && o.pointer) {
            const float w = static_cast<float>(fixed->width);
            const float h = static_cast<float>(fixed->height);
            const core::Point g = *o.pointer;
            hl = to_window_rect(
                o, shot, panel,
                core::Rect::from_edges(g.x - w / 2, g.y - h / 2, g.x + w / 2, g.y + h / 2));
        }
    } else if (hovered) {
        // The window is cut to this monitor, so one from x -50 to 400 on a monitor starting at 0
        // is outlined from 0 to 400, and the size label counts just that part.
        const auto& w = o.windows[*hovered];
        const core::Rect r{static_cast<float>(w.x), static_cast<float>(w.y),
                           static_cast<float>(w.width), static_cast<float>(w.height)};
        const core::Rect m = monitor_rect(o, shot);
        hl = to_window_rect(o, shot, panel,
                            core::Rect::from_edges(std::max(r.x, m.x), std::max(r.y, m.y),
                                                   std::min(r.right(), m.right()),
                                                   std::min(r.bottom(), m.bottom())));
    }
    draw_dimming(dl, panel, hl, from_region);
    if (hl) {
        dl->AddRect(iv(hl->top_left()), iv(hl->bottom_right()), col(shell::k_overlay_highlight), 0,
                    0, from_region ? 2.0f : 3.0f);
        draw_size_label(dl, *hl, panel, scale, ratio);
    }
    // `hl` can be read without a test, since the first branch above sets it whenever there is a
    // region.
    if (o.region && o.mode == core::CaptureMode::AllInOne) draw_handles(dl, *hl);
    if (!o.region && inside && in.position) {
        const core::Point p = *in.position;
        if (o.show_crosshairs) {
            dl->AddLine(ImVec2(panel.x, p.y), ImVec2(panel.right(), p.y),
                        col(shell::k_overlay_highlight), 1);
            dl->AddLine(ImVec2(p.x, panel.y), ImVec2(p.x, panel.bottom()),
                        col(shell::k_overlay_highlight), 1);
        }
        // The magnifier samples the uploaded picture at the shared pointer, so it waits until both
        // exist.
        auto tex = ctx.textures().get(fmt::format("shot-{}", shot));
        if (o.magnifier_on && tex && o.pointer) draw_magnifier(dl, o, shot, *tex, p, panel);
    }
    if (!o.region && o.help_on && shot == o.home_monitor) draw_help(dl, o, panel);
    frame::end_panel();

    // Runs after the panel has ended because the toolbar is an ImGui window of its own.
    // `toolbar_monitor` names a single shot, so a region across several monitors still gets one
    // toolbar.
    if (!answer && o.region && o.mode == core::CaptureMode::AllInOne && !o.done &&
        toolbar_monitor(o) == shot)
        answer = toolbar(o, shot, panel, bar);
    return answer;
}

// [SECTION] Windows

// Monitors are in logical pixels, a full-screen window's area in the window
// system's (X11: device pixels, the logical size times the monitor's scale):
// on a screen scaled by 2 the logical origin would put every window on the
// first monitor's half. Opened hidden, shown once the frozen screens are in.
frame::WindowOptions monitor_window(const qy::capture::MonitorInfo& monitor) {
    // With a scale of 2, a monitor 1920 wide at logical x 1920 gives a window 3840 wide at 3840.
    // The sizes are kept at 1 or more so that an empty monitor entry does not ask for a window
    // without area.
    const float scale = monitor.scale;
    frame::WindowOptions w;
    w.title = "Quillotype Capture";
    w.app_id = "quillotype-capture";
    w.x = qy::saturate_round<int>(static_cast<float>(monitor.x) * scale);
    w.y = qy::saturate_round<int>(static_cast<float>(monitor.y) * scale);
    w.width = std::max(qy::saturate_round<int>(static_cast<float>(monitor.width) * scale), 1);
    w.height = std::max(qy::saturate_round<int>(static_cast<float>(monitor.height) * scale), 1);
    w.fullscreen = true;
    w.resizable = false;
    w.decorated = false;
    w.always_on_top = true;
    w.visible = false;
    return w;
}

// What a priming frame draws: a stand-in picture of the monitor's size with
// the help box, so the renderer meets the overlay's textures, text and
// fills before the real picture comes. The stand-in's texture is kept: the
// real picture is written into its storage, met already, instead of into a
// new one's (a whole monitor of fresh memory, slow to meet on a busy
// machine).
Runtime priming_runtime(const qy::capture::MonitorInfo& monitor, std::size_t shot) {
    Runtime rt;
    rt.priming = true;
    Overlay& o = rt.overlay;
    const float scale = monitor.scale > 0 ? monitor.scale : 1.0f;
    auto image = core::RgbaImage::create(
        std::max(qy::saturate_round<std::uint32_t>(static_cast<float>(monitor.width) * scale), 1u),
        std::max(qy::saturate_round<std::uint32_t>(static_cast<float>(monitor.height) * scale), 1u));
    // If the picture cannot be created, an empty one takes its place below and priming goes on
    // without it.
    if (image) image->fill({40, 40, 40, 255});
    // Only this window's shot is drawn.
    for (std::size_t i = 0; i < shot; ++i) o.shots.push_back(Shot{monitor, core::RgbaImage(), false});
    o.shots.push_back(Shot{monitor, image ? std::move(*image) : core::RgbaImage(), false});
    // The help box is drawn only on the home monitor, so each primed window plays that part to get
    // its text drawn.
    o.home_monitor = shot;
    o.help_on = true;
    o.show_help = true;
    o.slot = std::make_shared<ResultSlot>();
    // These lists are indexed by shot, so they need `shot` + 1 entries even though only the last
    // is used.
    rt.focused.assign(shot + 1, false);
    rt.toolbar_rects.assign(shot + 1, std::nullopt);
    return rt;
}

class MonitorWindow final : public frame::App {
public:
    MonitorWindow(std::shared_ptr<Runtime> rt, std::size_t shot, qy::capture::MonitorInfo monitor)
        : m_rt(std::move(rt)), m_shot(shot), m_monitor(monitor) {
        shell::install_fonts(shell::FontSet::Overlay);
        shell::apply(shell::UiTheme::Dark);
    }

    void ui(frame::Context& ctx) override {
        // Not handed its overlay yet: a priming frame of the hidden window.
        if (m_rt->overlay.shots.empty()) {
            // Uses a throwaway `Runtime`, so nothing from priming reaches the shared one. Only its
            // own shot is marked as uploaded, and the real picture is still sent later.
            Runtime priming = priming_runtime(m_monitor, m_shot);
            (void)monitor_ui(priming, ctx, m_shot);
            return;
        }
        Overlay& o = m_rt->overlay;
        // The home monitor's window takes the keys and the focus.
        m_root = m_shot == o.home_monitor;
        // The counter stops at 2, so the line is logged once for each window.
        if (m_frames < 2 && ++m_frames == 2)
            log_timing(fmt::format("second frame started on monitor {}", m_shot));
        const core::Rect panel{0, 0, ctx.width(), ctx.height()};
        // Events are only collected here. The gesture moves when the windows replay the round,
        // which lets a drag received by one window act in all of them.
        for (const auto& e : ctx.input().events()) {
            if (e.kind == frame::Event::Kind::FocusChanged) m_rt->focused[m_shot] = e.pressed;
            using Step = Runtime::Step;
            const core::Point g = to_global(o, m_shot, panel, core::Point{e.x, e.y});
            if (e.kind == frame::Event::Kind::PointerMoved)
                m_rt->incoming.push_back({g, Step::Kind::Move});
            if (e.kind == frame::Event::Kind::PointerButton &&
                e.button == frame::PointerButton::Primary)
                m_rt->incoming.push_back({g, e.pressed ? Step::Kind::Press : Step::Kind::Release});
        }
        // The home window adds its own events before it starts the round, so they count at once,
        // while those that other windows add afterwards wait for the next round. Starting the
        // round from more than one window would make some of them miss steps.
        if (m_root) {
            root_frame_start();
            if (!o.focus_requested) {
                o.focus_requested = true;
                ctx.focus();
            }
            const auto& input = ctx.input();
            OverlayKeys keys;
            keys.escape = input.key_pressed(frame::Key::Escape);
            keys.f = input.key_pressed(frame::Key::F);
            keys.m = input.key_pressed(frame::Key::M);
            keys.h = input.key_pressed(frame::Key::H);
            keys.enter = input.key_pressed(frame::Key::Enter);
            keys.left = input.key_pressed(frame::Key::Left);
            keys.right = input.key_pressed(frame::Key::Right);
            keys.up = input.key_pressed(frame::Key::Up);
            keys.down = input.key_pressed(frame::Key::Down);
            keys.shift = input.modifiers().shift;
            // Keys come before the pointer, so a key that ends the overlay wins over a gesture in
            // the same round, and nothing more is drawn in this window.
            if (auto answer = handle_keys(o, keys)) return deliver(ctx, std::move(*answer));
        }
        if (auto answer = monitor_ui(*m_rt, ctx, m_shot)) return deliver(ctx, std::move(*answer));
        // Only the home window checks the focus, which keeps the refocus timer from being driven
        // by several windows.
        if (m_root) keep_focus(ctx);
        // Drawing goes on without waiting for events, because a window that receives none must
        // still follow the shared pointer and region during a drag elsewhere.
        ctx.request_redraw();
    }

    void swapped(frame::Context&) override {
        // Swaps of primed frames do not count as shown, since the overlay has no shots yet.
        if (m_shown || m_rt->overlay.shots.empty()) return;
        m_shown = true;
        // A software renderer hands the frame's pixels to the server in its
        // swap; once the server has handled them the frame is on the screen.
        if (log::enabled(log::Level::Debug, k_timing_target)) {
            frame::sync_window_system();
            log_timing(fmt::format("first frame shown on monitor {}", m_shot));
        }
    }

private:
    // Starts a round of windows with the events they received since the
    // last one.
    void root_frame_start() {
        Runtime& rt = *m_rt;
        // The exchange leaves `incoming` empty for the next round. A step is therefore in exactly
        // one round.
        rt.round = std::exchange(rt.incoming, {});
        // Must be saved before the loop below moves `button_down` on. With a press and a release
        // in one round both values end up false, and the windows still see the click by replaying
        // the steps.
        rt.round_started_down = rt.button_down;
        for (const Runtime::Step& step : rt.round)
            if (step.kind != Runtime::Step::Kind::Move)
                rt.button_down = step.kind == Runtime::Step::Kind::Press;
    }

    void keep_focus(frame::Context& ctx) {
        Overlay& o = m_rt->overlay;
        // Focus on any of the overlay's windows is enough; the home window does not take it from
        // the others.
        if (std::find(m_rt->focused.begin(), m_rt->focused.end(), true) != m_rt->focused.end()) {
            o.had_focus = true;
            return;
        }
        // Asks again only if the overlay once had the focus and lost it, and not more often than
        // the interval. `last_refocus` starts at minus infinity, so the first request does not
        // wait.
        if (o.had_focus && !o.done && ctx.time() - o.last_refocus > k_refocus_interval) {
            o.last_refocus = ctx.time();
            ctx.focus();
        }
    }

    void deliver(frame::Context& ctx, HelperResponse answer) {
        log_timing("overlay answered");
        // The slot must be set by whoever built the overlay. The answer is put there before the
        // quit, so it is in place when the run returns.
        m_rt->overlay.slot->offer(std::move(answer));
        ctx.frame().quit();
    }

    std::shared_ptr<Runtime> m_rt;
    std::size_t m_shot;
    qy::capture::MonitorInfo m_monitor;
    bool m_root = false;
    int m_frames = 0;
    bool m_shown = false;
};

// Windows opened for a monitor list serve shots of the same monitors only.
bool same_monitor(const qy::capture::MonitorInfo& a, const qy::capture::MonitorInfo& b) {
    // The position and scale count as well as the size, since the windows were placed from all of
    // them.
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
           a.scale == b.scale;
}

// One hidden window a monitor on `frame`, all serving `rt`.
Result<std::vector<frame::WindowId>> open_monitor_windows(
    frame::Frame& frame, const std::vector<qy::capture::MonitorInfo>& monitors,
    const std::shared_ptr<Runtime>& rt, const std::function<bool()>& stop = {}) {
    // The ids are in monitor order, so an id's index is also its shot's index. When `stop` turns
    // true the loop ends early with a shorter list and no error.
    std::vector<frame::WindowId> ids;
    for (std::size_t i = 0; i < monitors.size() && !(stop && stop()); ++i)
        ids.push_back(QY_TRY(frame.open_window(monitor_window(monitors[i]),
                                               [rt, i, m = monitors[i]](frame::Context&) {
                                                   return std::make_unique<MonitorWindow>(rt, i, m);
                                               })));
    return ids;
}

// Hands the overlay to its windows and shows them; the home monitor's
// window is mapped first and takes the focus.
void show_monitor_windows(frame::Frame& frame, const std::vector<frame::WindowId>& ids,
                          Runtime& rt, Overlay overlay) {
    rt.overlay = std::move(overlay);
    rt.focused.assign(rt.overlay.shots.size(), false);
    rt.toolbar_rects.assign(rt.overlay.shots.size(), std::nullopt);
    const std::size_t home = rt.overlay.home_monitor;
    frame.show_window(ids[home]);
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (i != home) frame.show_window(ids[i]);
}

std::vector<qy::capture::MonitorInfo> monitors_of(const Overlay& overlay) {
    std::vector<qy::capture::MonitorInfo> monitors;
    for (const Shot& s : overlay.shots) monitors.push_back(s.monitor);
    return monitors;
}

}  // namespace

// The frame is declared first and so destroyed last. The windows hold their own shares of the
// `Runtime`, which keeps it alive until they are gone.
struct OverlayWindows::State {
    std::unique_ptr<frame::Frame> frame;
    std::shared_ptr<Runtime> rt;
    std::vector<qy::capture::MonitorInfo> monitors;
    std::vector<frame::WindowId> ids;
};

// `State` is completed only in this source file, so the members that may have to destroy one are
// defaulted here.
OverlayWindows::OverlayWindows() = default;
OverlayWindows::~OverlayWindows() = default;
OverlayWindows::OverlayWindows(OverlayWindows&&) noexcept = default;
OverlayWindows& OverlayWindows::operator=(OverlayWindows&&) noexcept = default;

// Closes the windows but keeps their frame for further use. The object is empty afterwards:
// `frame` returns null and `complete` returns false.
std::unique_ptr<frame::Frame> OverlayWindows::release_frame() {
    if (!m_state) return nullptr;
    auto state = std::move(m_state);
    for (const frame::WindowId id : state->ids) state->frame->close_window(id);
    // The explicit move is needed because a member of a local object is not moved from by a plain
    // return.
    return std::move(state->frame);
}

frame::Frame* OverlayWindows::frame() const { return m_state ? m_state->frame.get() : nullptr; }

// False when nothing was opened or when `stop` cut the opening short, which leaves fewer ids than
// monitors.
bool OverlayWindows::complete() const { return m_state && m_state->ids.size() == m_state->monitors.size(); }

// Asks `stop` before each window, so a priming already begun is finished. The windows left over
// stay unprimed.
void OverlayWindows::prime(const std::function<bool()>& stop) {
    if (!m_state) return;
    for (const frame::WindowId id : m_state->ids) {
        if (stop && stop()) return;
        m_state->frame->prime_window(id);
    }
    log_timing("monitor windows primed");
}

void OverlayWindows::poll_events() {
    if (m_state) m_state->frame->poll_events();
}

Result<OverlayWindows> open_overlay_windows(const std::vector<qy::capture::MonitorInfo>& monitors,
                                            std::unique_ptr<frame::Frame> frame,
                                            const std::function<bool()>& stop) {
    auto state = std::make_unique<OverlayWindows::State>();
    state->rt = std::make_shared<Runtime>();
    // The full list is kept even if `stop` ends the opening early; `complete` compares the ids
    // against it.
    state->monitors = monitors;
    if (frame)
        state->frame = std::move(frame);
    else
        state->frame = QY_TRY(frame::Frame::create());
    // On failure `state` is destroyed on the way out, and a frame passed in by the caller goes
    // with it.
    state->ids = QY_TRY(open_monitor_windows(*state->frame, monitors, state->rt, stop));
    log_timing("monitor windows created");
    OverlayWindows out;
    out.m_state = std::move(state);
    return out;
}

Result<void> run_overlay(Overlay overlay, OverlayWindows windows) {
    // Refers into `overlay`, so it may be used only before the overlay is moved into the windows
    // below.
    const auto& shots = overlay.shots;
    // The sizes are compared first because `std::equal` reads as many monitors as there are shots.
    // The order matters too: the same monitors listed differently do not fit, since windows and
    // shots are matched by index.
    const bool fits = windows.m_state && windows.m_state->monitors.size() == shots.size() &&
                      std::equal(shots.begin(), shots.end(), windows.m_state->monitors.begin(),
                                 [](const Shot& s, const qy::capture::MonitorInfo& m) {
                                     return same_monitor(s.monitor, m);
                                 });
    if (!fits) {
        // The monitors changed since the windows opened (or none opened):
        // the old frame goes before a new one starts.
        windows = OverlayWindows();
        windows = QY_TRY(open_overlay_windows(monitors_of(overlay)));
    }
    OverlayWindows::State& st = *windows.m_state;
    show_monitor_windows(*st.frame, st.ids, *st.rt, std::move(overlay));
    log_timing("monitor windows shown");
    // Returns once `deliver` has made the frame quit. The user's answer travels through the
    // overlay's slot; this result only tells whether the windows ran.
    auto ran = st.frame->run();
    log_timing("overlay windows ended");
    return ran;
}

// The empty `OverlayWindows` never fits, so the call above opens windows of its own.
Result<void> run_overlay(Overlay overlay) { return run_overlay(std::move(overlay), {}); }

// Shows the overlay on a frame the caller owns and runs. The local `Runtime` outlives this call
// because each window keeps a share of it.
Result<std::vector<frame::WindowId>> show_overlay_on(frame::Frame& frame, Overlay overlay) {
    auto rt = std::make_shared<Runtime>();
    auto ids = QY_TRY(open_monitor_windows(frame, monitors_of(overlay), rt));
    show_monitor_windows(frame, ids, *rt, std::move(overlay));
    return ids;
}

}  // namespace qy::app::capture_ui::helper
