// The selection overlay's rules: coordinates, keys, pointer gestures and the
// answer a finished selection makes.
//
// [SECTION] Coordinates
// [SECTION] Answers
// [SECTION] Keys
// [SECTION] Pointer

#include "app/capture/helper/overlay.hpp"

#include "core/export/formats.hpp"
#include "core/basics/numeric.hpp"
#include "app/capture/helper/picture_file.hpp"
#include "core/basics/temp_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace qy::app::capture_ui::helper {

namespace {

// In the desktop's global units; a smaller region is kept but gives no answer.
constexpr float k_min_answer_side = 2.0f;
// This and the click slop are in the overlay window's points; handle_pointer multiplies them by
// the window ratio before comparing them with global distances.
constexpr float k_handle_tolerance_points = 8.0f;
constexpr float k_click_slop_points = 4.0f;

bool big_enough(const core::Rect& r) {
    return r.w >= k_min_answer_side && r.h >= k_min_answer_side;
}

// All four edges count as inside, so a pointer resting on a monitor's far right or bottom edge is
// still on it.
bool holds_inclusive(const core::Rect& r, core::Point p) {
    return p.x >= r.x && p.x <= r.right() && p.y >= r.y && p.y <= r.bottom();
}

// The right and bottom edges are excluded, so a point on the border between two touching windows
// belongs to one of them, not both.
bool window_holds(const qy::capture::WindowInfo& w, core::Point p) {
    const float left = static_cast<float>(w.x);
    const float top = static_cast<float>(w.y);
    return p.x >= left && p.y >= top && p.x < left + static_cast<float>(w.width) &&
           p.y < top + static_cast<float>(w.height);
}

// Lets a drag run in any direction: the anchor may end up as any corner.
core::Rect ordered(core::Point a, core::Point b) {
    return core::Rect::from_edges(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x),
                                  std::max(a.y, b.y));
}

// The overlap of the two rectangles. When they do not meet, the edges come out crossed, so callers
// pass rectangles that touch the monitor or check the size later.
core::Rect limit_to(const core::Rect& r, const core::Rect& m) {
    return core::Rect::from_edges(std::max(r.x, m.x), std::max(r.y, m.y),
                                  std::min(r.right(), m.right()), std::min(r.bottom(), m.bottom()));
}

float pixel_scale(const Shot& shot) {
    // Image pixels per global unit: a 2880 pixel wide shot of a 1440 wide monitor gives 2. The
    // floor of 1 keeps a zero width from dividing by zero.
    return static_cast<float>(shot.image.width()) /
           static_cast<float>(std::max<std::uint32_t>(shot.monitor.width, 1));
}

Result<core::RgbaImage> crop(const core::RgbaImage& image, std::uint32_t x, std::uint32_t y,
                             std::uint32_t w, std::uint32_t h) {
    // The rectangle must already lie inside the image, since the row copies below check nothing;
    // produce clamps it first. A pixel takes 4 bytes.
    auto out = QY_TRY(core::RgbaImage::create(w, h));
    for (std::uint32_t row = 0; row < h; ++row)
        std::memcpy(out.row(row), image.row(y + row) + std::size_t{x} * 4, std::size_t{w} * 4);
    return out;
}

// Answers a region made by a gesture or F when its action and size allow.
std::optional<HelperResponse> answer_region(Overlay& overlay) {
    // No action (AllInOne), an earlier answer or a tiny region all leave the overlay open with its
    // region untouched.
    const auto action = action_for(overlay.selection, overlay.mode);
    if (!action || overlay.done || !overlay.region || !big_enough(*overlay.region))
        return std::nullopt;
    // Set before producing, so a failed save also ends the selection with its error instead of
    // allowing a second answer.
    overlay.done = true;
    return produce(overlay, *overlay.region, *action);
}

}  // namespace

// [SECTION] Coordinates

std::optional<OverlayAction> action_for(const core::SelectionKind& selection,
                                        core::CaptureMode mode) {
    // These three selection kinds decide the action by themselves; the mode is consulted for the
    // remaining kinds.
    if (std::holds_alternative<core::SelectionKind::ScrollingWindow>(selection))
        return OverlayAction::Scrolling;
    if (std::holds_alternative<core::SelectionKind::Panoramic>(selection))
        return OverlayAction::Panoramic;
    if (std::holds_alternative<core::SelectionKind::GrabText>(selection))
        return OverlayAction::GrabText;
    switch (mode) {
        case core::CaptureMode::Image:
            return OverlayAction::CaptureImage;
        case core::CaptureMode::Video:
            return OverlayAction::RecordVideo;
        case core::CaptureMode::AllInOne:
            // In AllInOne a finished gesture has no action yet, so the region stays on screen to
            // be adjusted.
            return std::nullopt;
    }
    return std::nullopt;
}

core::Rect monitor_rect(const Overlay& overlay, std::size_t i) {
    const auto& m = overlay.shots[i].monitor;
    const float left = static_cast<float>(m.x);
    const float top = static_cast<float>(m.y);
    return {left, top, static_cast<float>(m.width), static_cast<float>(m.height)};
}

// The first match wins on an edge shared by two monitors. A point outside them all falls back to
// the home monitor, so the result is an index to use without a further check.
std::size_t monitor_holding(const Overlay& overlay, core::Point p) {
    for (std::size_t i = 0; i < overlay.shots.size(); ++i)
        if (holds_inclusive(monitor_rect(overlay, i), p)) return i;
    return overlay.home_monitor;
}

// Global units per window point, taken from the widths and used for both axes. The floor of 1
// guards against a panel that has no width yet.
float window_ratio(const Overlay& overlay, std::size_t i, const core::Rect& panel) {
    return static_cast<float>(overlay.shots[i].monitor.width) / std::max(panel.w, 1.0f);
}

// For a 2560 wide monitor at x 1920 shown in a 1280 wide panel at x 0, the ratio is 2 and a window
// x of 100 becomes 100 * 2 + 1920 = 2120. to_window undoes this with the same ratio, so the two
// must change together.
core::Point to_global(const Overlay& overlay, std::size_t i, const core::Rect& panel,
                      core::Point q) {
    const float r = window_ratio(overlay, i, panel);
    const auto& m = overlay.shots[i].monitor;
    return {(q.x - panel.x) * r + static_cast<float>(m.x),
            (q.y - panel.y) * r + static_cast<float>(m.y)};
}

core::Point to_window(const Overlay& overlay, std::size_t i, const core::Rect& panel,
                      core::Point g) {
    const float r = window_ratio(overlay, i, panel);
    const auto& m = overlay.shots[i].monitor;
    return {(g.x - static_cast<float>(m.x)) / r + panel.x,
            (g.y - static_cast<float>(m.y)) / r + panel.y};
}

std::size_t toolbar_monitor(const Overlay& overlay) {
    if (!overlay.region) return overlay.home_monitor;
    const core::Rect& r = *overlay.region;
    return monitor_holding(overlay, {(r.x + r.right()) / 2, (r.y + r.bottom()) / 2});
}

// [SECTION] Answers

HelperResponse produce(Overlay& overlay, const core::Rect& rect, OverlayAction action) {
    // The edges are rounded, not the size, so the region ends where its drawn edge does: x 10.4
    // with width 5.2 runs from 10 to 16, width 6, where rounding the width alone would give 5.
    const float x0r = std::round(rect.x);
    const float y0r = std::round(rect.y);
    const float x1r = std::round(rect.right());
    const float y1r = std::round(rect.bottom());
    core::IRect g;
    g.x = qy::saturate_cast<std::int32_t>(x0r);
    g.y = qy::saturate_cast<std::int32_t>(y0r);
    // A region whose edges round to the same value still gets a width of 1, as does its height
    // below.
    g.w = std::max<std::uint32_t>(qy::saturate_cast<std::uint32_t>(x1r - x0r), 1);
    g.h = std::max<std::uint32_t>(qy::saturate_cast<std::uint32_t>(y1r - y0r), 1);

    // The three recording kinds answer with the region alone; the code after this switch saves a
    // picture for the other two.
    switch (action) {
        case OverlayAction::RecordVideo:
            return response::StartVideo{g};
        case OverlayAction::Panoramic:
            return response::StartPanoramic{g};
        case OverlayAction::Scrolling:
            return response::StartScrolling{g, false};
        case OverlayAction::CaptureImage:
        case OverlayAction::GrabText:
            break;
    }

    // The centre chooses a single monitor, and the picture is cut from that monitor's shot: a
    // region spanning two screens loses the part on the other one.
    const core::Point centre{(x0r + x1r) / 2, (y0r + y1r) / 2};
    const std::size_t index = monitor_holding(overlay, centre);
    const Shot& shot = overlay.shots[index];
    const auto& m = shot.monitor;
    const float scale = pixel_scale(shot);
    const float left = static_cast<float>(m.x);
    const float top = static_cast<float>(m.y);
    const float cx0 = std::max(x0r, left);
    const float cy0 = std::max(y0r, top);
    const float cx1 = std::min(x1r, left + static_cast<float>(m.width));
    const float cy1 = std::min(y1r, top + static_cast<float>(m.height));
    // 64-bit so a rectangle far outside the image never wraps.
    const std::int64_t iw = shot.image.width();
    const std::int64_t ih = shot.image.height();
    // From here on the values are pixels of the shot. At scale 2 a left edge 50 units into the
    // monitor starts at pixel 100.
    const std::int64_t px = qy::saturate_round<std::uint32_t>((cx0 - left) * scale);
    const std::int64_t py = qy::saturate_round<std::uint32_t>((cy0 - top) * scale);
    const std::int64_t pw = qy::saturate_round<std::uint32_t>((cx1 - cx0) * scale);
    const std::int64_t ph = qy::saturate_round<std::uint32_t>((cy1 - cy0) * scale);
    const std::int64_t sx = std::min(px, iw);
    const std::int64_t sy = std::min(py, ih);
    // Keeps at least one pixel when rounding gives none, yet never passes the image's edge: with
    // an image 1920 wide, px 1900 and pw 50, the width is 20. With px at or beyond the edge it is
    // 0, and the check below rejects that.
    const std::int64_t cw = std::min(iw - sx, std::max<std::int64_t>(1, std::min(iw - px, pw)));
    const std::int64_t ch = std::min(ih - sy, std::max<std::int64_t>(1, std::min(ih - py, ph)));

    // A region remembered from another screen layout may lie wholly outside
    // every monitor now.
    if (cx1 <= cx0 || cy1 <= cy0 || sx >= iw || sy >= ih)
        return HelperResponse::error("saving capture: the region is off screen");
    // The lambda lets a failed crop and a failed write leave by the same path and become one error
    // answer.
    auto saved = [&]() -> Result<std::string> {
        auto picture =
            QY_TRY(crop(shot.image, static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy),
                        static_cast<std::uint32_t>(std::max<std::int64_t>(cw, 0)),
                        static_cast<std::uint32_t>(std::max<std::int64_t>(ch, 0))));
        return write_picture(overlay.output_dir, core::fresh_uuid_hex() + ".png", picture);
    }();
    if (!saved) return HelperResponse::error("saving capture: " + saved.error().to_string());

    ImageResult result;
    result.path = std::move(*saved);
    // The rounded region before clipping, so it can be larger than the saved picture.
    result.region = g;
    result.scale = scale;
    const qy::capture::WindowInfo* window = nullptr;
    // The picked window names the capture if its index fits the list; otherwise the first listed
    // window under the region's centre does.
    if (overlay.picked_window && *overlay.picked_window < overlay.windows.size()) {
        window = &overlay.windows[*overlay.picked_window];
    } else {
        for (const auto& w : overlay.windows)
            if (window_holds(w, centre)) {
                window = &w;
                break;
            }
    }
    if (window) {
        result.app_name = window->app_name;
        result.window_title = window->title;
    }
    // The order matters: a picked window that fills the monitor is still a Window capture, and a
    // menu selection covering the whole monitor counts as Fullscreen. Sizes are compared within 1
    // unit, position is not looked at.
    if (overlay.picked_window)
        result.capture_type = core::CaptureType::Window;
    else if (std::abs((x1r - x0r) - static_cast<float>(m.width)) < 1.0f &&
             std::abs((y1r - y0r) - static_cast<float>(m.height)) < 1.0f)
        result.capture_type = core::CaptureType::Fullscreen;
    else if (std::holds_alternative<core::SelectionKind::Menu>(overlay.selection))
        result.capture_type = core::CaptureType::Menu;
    else
        result.capture_type = core::CaptureType::Region;
    // The pointer as it was at the start, given in pixels from the region's corner: at scale 2, a
    // pointer at x 130 over a region at x 100 gives 60. Outside the region no cursor is reported.
    if (overlay.capture_cursor && overlay.start_pointer) {
        const float spx = static_cast<float>(overlay.start_pointer->x);
        const float spy = static_cast<float>(overlay.start_pointer->y);
        if (spx >= x0r && spx <= x1r && spy >= y0r && spy <= y1r)
            result.cursor = std::array<float, 2>{(spx - x0r) * scale, (spy - y0r) * scale};
    }
    if (action == OverlayAction::GrabText) return response::Text{std::move(result)};
    return result;
}

// [SECTION] Keys

std::optional<HelperResponse> handle_keys(Overlay& overlay, const OverlayKeys& keys) {
    // Escape comes before the other keys, which are ignored in that call. In AllInOne the first
    // press drops the region and the next one cancels; in the other modes one press cancels.
    if (keys.escape) {
        if (!overlay.region || overlay.mode != core::CaptureMode::AllInOne) {
            if (overlay.done) return std::nullopt;
            overlay.done = true;
            return HelperResponse(response::Cancelled{});
        }
        overlay.region.reset();
        overlay.picked_window.reset();
        return std::nullopt;
    }
    if (keys.m) overlay.magnifier_on = !overlay.magnifier_on;
    if (keys.h) overlay.help_on = !overlay.help_on;

    // Takes the whole monitor under the pointer, or the home monitor before the pointer has been
    // seen. Without an answer the region stays and the keys below still apply to it in the same
    // call.
    if (keys.f) {
        const std::size_t index =
            overlay.pointer ? monitor_holding(overlay, *overlay.pointer) : overlay.home_monitor;
        overlay.region = monitor_rect(overlay, index);
        overlay.picked_window.reset();
        if (auto answer = answer_region(overlay)) return answer;
    }

    // Enter accepts the region as it stands, which is how an AllInOne region gets its answer here.
    // The mode alone decides the action: Video records, the others take a picture.
    if (keys.enter && overlay.region && !overlay.done && big_enough(*overlay.region)) {
        overlay.done = true;
        const auto action = overlay.mode == core::CaptureMode::Video ? OverlayAction::RecordVideo
                                                                     : OverlayAction::CaptureImage;
        return produce(overlay, *overlay.region, action);
    }

    if (overlay.region) {
        // Opposite arrows cancel out. Each call moves the region by one global unit, or with shift
        // moves its right and bottom edges while the top left corner stays put.
        const float dx = (keys.right ? 1.0f : 0.0f) - (keys.left ? 1.0f : 0.0f);
        const float dy = (keys.down ? 1.0f : 0.0f) - (keys.up ? 1.0f : 0.0f);
        core::Rect& r = *overlay.region;
        if (keys.shift) {
            r.set_right(r.right() + dx);
            r.set_bottom(r.bottom() + dy);
        } else {
            r.x += dx;
            r.y += dy;
        }
    }
    return std::nullopt;
}

// [SECTION] Pointer

std::optional<std::size_t> hovered_window(const Overlay& overlay, std::size_t shot,
                                          const WindowPointer& input) {
    (void)shot;
    const bool inside =
        input.position && (input.hovered || holds_inclusive(input.panel, *input.position));
    // No window is offered once a region or a drag exists, because a click would then no longer
    // pick one.
    if (overlay.region || overlay.drag || !inside || !overlay.pointer) return std::nullopt;
    // The first listed match wins, the same rule as on release in handle_pointer, so the window
    // reported here is the one a click takes.
    for (std::size_t i = 0; i < overlay.windows.size(); ++i)
        if (window_holds(overlay.windows[i], *overlay.pointer)) return i;
    return std::nullopt;
}

// Position, press, drag and release are handled in this order within one call, so a press and
// release arriving together still work as a click. An answer is returned once; without one the
// overlay goes on.
std::optional<HelperResponse> handle_pointer(Overlay& overlay, std::size_t shot,
                                             const WindowPointer& input) {
    const core::Rect monitor = monitor_rect(overlay, shot);
    const float ratio = window_ratio(overlay, shot, input.panel);
    bool inside = false;
    if (input.position && (input.hovered || holds_inclusive(input.panel, *input.position))) {
        inside = true;
        // Outside the panel the last known position is kept, and the drag step below waits until
        // the pointer is back inside.
        overlay.pointer = to_global(overlay, shot, input.panel, *input.position);
    }
    const core::Point p = overlay.pointer.value_or(core::Point{});

    if (input.pressed && input.hovered && inside) {
        if (const auto* fixed = std::get_if<core::SelectionKind::FixedRegion>(&overlay.selection)) {
            const float w = static_cast<float>(fixed->width);
            const float h = static_cast<float>(fixed->height);
            // The fixed region is centred on the press: at x 500 with width 200 it runs from 400
            // to 600. It may reach past the monitor here; produce clips the picture.
            overlay.region =
                core::Rect::from_edges(p.x - w / 2, p.y - h / 2, p.x + w / 2, p.y + h / 2);
            if (auto answer = answer_region(overlay)) return answer;
        } else if (overlay.region) {
            const float tolerance = k_handle_tolerance_points * ratio;
            std::optional<core::BoxHandle> handle;
            // Handles are tried before the inside test, so a press just inside a corner resizes
            // instead of moving. Where handles of a small region overlap, the first in order wins.
            for (std::uint8_t i = 0; i < core::k_box_handle_count && !handle; ++i) {
                const core::Point h =
                    core::box_handle_point(*overlay.region, static_cast<core::BoxHandle>(i));
                if (std::hypot(h.x - p.x, h.y - p.y) <= tolerance) handle = static_cast<core::BoxHandle>(i);
            }
            const core::Rect& r = *overlay.region;
            if (handle) {
                overlay.drag = drag::Handle{*handle, r};
            } else if (p.x > r.x && p.x < r.right() && p.y > r.y && p.y < r.bottom()) {
                // The press point and the starting rectangle are kept, and later frames work from
                // them, so clamping at a screen edge does not add up over a drag.
                overlay.drag = drag::Move{p, r};
            } else {
                // A press away from the region discards it along with its window pick, which would
                // otherwise label the next capture as a Window.
                overlay.region.reset();
                overlay.picked_window.reset();
                overlay.drag = drag::New{p};
            }
        } else {
            overlay.drag = drag::New{p};
        }
    }

    if (input.down && overlay.drag && inside) {
        if (const auto* d = std::get_if<drag::New>(&*overlay.drag)) {
            const float dx = p.x - d->anchor.x;
            const float dy = p.y - d->anchor.y;
            const bool no_drag_region =
                std::holds_alternative<core::SelectionKind::Window>(overlay.selection) ||
                std::holds_alternative<core::SelectionKind::ScrollingWindow>(overlay.selection);
            // Until the pointer has moved past the slop no region exists, and the release then
            // counts as a click. With a ratio of 2 the slop is 8 global units. The two window
            // kinds never draw a region, so for them any drag ends as a click.
            if (std::hypot(dx, dy) > k_click_slop_points * ratio && !no_drag_region) {
                core::Point end = p;
                if (input.shift) {
                    // Shift makes a square from the longer side while keeping the drag's
                    // direction: dx 30 and dy -50 end at +50 and -50 from the anchor. The monitor
                    // limit below may still cut it.
                    const float side = std::max(std::abs(dx), std::abs(dy));
                    end = {d->anchor.x + (dx < 0 ? -side : side),
                           d->anchor.y + (dy < 0 ? -side : side)};
                }
                overlay.region = limit_to(ordered(d->anchor, end), monitor);
                overlay.picked_window.reset();
            }
        } else if (const auto* mv = std::get_if<drag::Move>(&*overlay.drag)) {
            const float ox = p.x - mv->grab.x;
            const float oy = p.y - mv->grab.y;
            // A moved region keeps its size.
            core::Rect r{mv->start.x + ox, mv->start.y + oy, mv->start.w, mv->start.h};
            // The shift that brings the region back on screen: with the monitor's right edge at
            // 1920 and the region's at 1950 it is -30. It is 0 while the region is inside.
            const float sx =
                std::max(monitor.x - r.x, 0.0f) + std::min(monitor.right() - r.right(), 0.0f);
            const float sy =
                std::max(monitor.y - r.y, 0.0f) + std::min(monitor.bottom() - r.bottom(), 0.0f);
            r.x += sx;
            r.y += sy;
            overlay.region = r;
        } else if (const auto* hd = std::get_if<drag::Handle>(&*overlay.drag)) {
            // Works from the rectangle at the press, not the last frame's. Ordering the corners
            // afterwards keeps the region valid when a handle is pulled past the opposite side.
            core::Point lo = hd->start.top_left(), hi = hd->start.bottom_right();
            core::drag_box_handle(lo, hi, hd->handle, p);
            overlay.region = limit_to(ordered(lo, hi), monitor);
        }
    }

    if (input.released && overlay.drag) {
        // Copied because the reset on the next line destroys the original.
        const Drag ended = *overlay.drag;
        overlay.drag.reset();
        // Ending a move or resize gives no answer: the adjusted region stays until Enter or
        // another gesture.
        if (!std::holds_alternative<drag::New>(ended)) return std::nullopt;
        // Still no region means this was a click. It takes the first listed window under the
        // pointer, cut to this monitor so that parts hanging off screen are left out.
        if (!overlay.region && inside) {
            std::optional<std::size_t> hit;
            for (std::size_t i = 0; i < overlay.windows.size() && !hit; ++i)
                if (window_holds(overlay.windows[i], p)) hit = i;
            if (hit) {
                const auto& w = overlay.windows[*hit];
                const float left = static_cast<float>(w.x);
                const float top = static_cast<float>(w.y);
                overlay.region = limit_to(core::Rect{left, top, static_cast<float>(w.width),
                                                     static_cast<float>(w.height)},
                                          monitor);
                overlay.picked_window = hit;
            } else if (!std::holds_alternative<core::SelectionKind::Window>(overlay.selection) &&
                       !std::holds_alternative<core::SelectionKind::ScrollingWindow>(
                           overlay.selection)) {
                // A click on the bare desktop selects the whole monitor. The two window kinds are
                // excluded above, so there such a click selects nothing and the overlay stays
                // open.
                overlay.region = monitor;
            }
        }
        // In AllInOne, or when the region is too small, this returns nothing and the region
        // remains for further adjusting.
        if (overlay.region) return answer_region(overlay);
    }
    return std::nullopt;
}

}  // namespace qy::app::capture_ui::helper
