/*
 * Draws the editing aids into an ImGui draw list, reading the document, the gesture and the
 * settings without changing them. draw_overlays runs the parts in a fixed order, and later parts
 * cover earlier ones; the three preview functions are separate entry points for tools. Positions
 * are kept in image units and go through c.to_screen, while line widths and handle sizes are given
 * in screen points and so stay the same at any zoom. The one thing kept between frames is the list
 * of edge pixels in EdgeCache.
 */
#include "app/editor/tools/overlay.hpp"

#include "app/editor/tools/handles.hpp"
#include "app/frame/ui_state.hpp"
#include "app/shell/palette.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <numbers>

namespace qy::app::editor::tools {
namespace {

// The palette's colours as ImGui takes them.
ImU32 col(shell::Color32 c) { return shell::to_imgui(c); }

ImVec2 operator+(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
ImVec2 operator-(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }

// Falls back to ImGui's current font when the shell has none for this size, so callers can use the
// result without a null test.
ImFont* ui_font(float size, bool bold_face = false) {
    ImFont* f = shell::font(bold_face ? shell::bold(size) : shell::FontId{size});
    return f ? f : ImGui::GetFont();
}

// A closed polyline in dashes of `dash` and gaps of `gap` points, starting
// `phase` points into the pattern.
void dashed(ImDrawList* list, const std::vector<ImVec2>& pts, ImU32 col, float width, float dash,
            float gap, float phase) {
    // std::fmod keeps the sign of its first argument, so a negative phase is lifted into the range
    // from 0 to the period: -3 with a period of 8 becomes 5.
    const float period = dash + gap;
    float along = std::fmod(phase, period);
    if (along < 0) along += period;
    const std::size_t n = pts.size();
    for (std::size_t i = 0; i < n; ++i) {
        // The modulo joins the last point back to the first, which closes the outline. An empty
        // list never enters the loop.
        const ImVec2 a = pts[i], b = pts[(i + 1) % n];
        const float len = std::hypot(b.x - a.x, b.y - a.y);
        float t = 0;
        while (t < len) {
            const float in_period = std::fmod(along + t, period);
            // Distance to the next change between dash and gap. With dashes and gaps of 4 and a
            // position of 6, the pen is in a gap with 2 left, so the next dash starts 2 points
            // further on.
            const float step = in_period < dash ? dash - in_period : period - in_period;
            const float e = std::min(len, t + step);
            if (in_period < dash && len > 0) {
                const ImVec2 p0(a.x + (b.x - a.x) * t / len, a.y + (b.y - a.y) * t / len);
                const ImVec2 p1(a.x + (b.x - a.x) * e / len, a.y + (b.y - a.y) * e / len);
                list->AddLine(p0, p1, col, width);
            }
            t = e;
        }
        // Carries the pattern round the corner instead of starting it afresh. After an edge of 10
        // points begun at 0, with a period of 8, the next edge starts 2 points into a dash.
        along = std::fmod(along + len, period);
    }
}

// The corners go round the box in order; listing them crosswise would make the closed outline
// cross itself.
std::vector<ImVec2> rect_path(ImVec2 a, ImVec2 b) { return {a, ImVec2(b.x, a.y), b, ImVec2(a.x, b.y)}; }

void circle_handle(ImDrawList* list, ImVec2 at, ImU32 fill) {
    list->AddCircleFilled(at, 5.5f, fill, 16);
    list->AddCircle(at, 5.5f, col(shell::k_handle_ring), 16, 1.5f);
}

// The four corners of the object's outline box, turned with the object.
std::array<core::Point, 4> outline_corners(const core::Object& o) {
    const core::Rect r = handle_box(o);
    std::array<core::Point, 4> pts = {core::Point{r.x, r.y}, core::Point{r.x + r.w, r.y},
                                      core::Point{r.x + r.w, r.y + r.h}, core::Point{r.x, r.y + r.h}};
    // The pivot is the centre of the object's bounds, not of handle_box, to agree with the centre
    // press_handle gives the rotate gesture. With another pivot the outline would drift away from
    // the object as it turns.
    if (rotates(o) && o.rotation != 0.0f) {
        const core::Point c = center_of(normalized(o.kind.bounds()));
        for (core::Point& p : pts) p = rotate_about(p, c, o.rotation);
    }
    return pts;
}

void draw_outline(const OverlayContext& c, const core::Object& o) {
    std::vector<ImVec2> path;
    // Each corner is converted on its own and joined as a polyline, because a turned box can't be
    // drawn as an ImGui rectangle.
    for (const core::Point& p : outline_corners(o)) path.push_back(c.to_screen(p));
    c.list->AddPolyline(path.data(), static_cast<int>(path.size()), col(shell::k_accent),
                        ImDrawFlags_Closed, 1.0f);
}

void draw_selected(const OverlayContext& c, const core::Object& o) {
    const bool editing = c.doc.text_edit && c.doc.text_edit->editing_id == o.id;
    const auto* arrow = std::get_if<core::ArrowObj>(&o.kind);
    // While its text is being edited, an object shows only its outline and no handles.
    if (editing) {
        draw_outline(c, o);
        return;
    }
    if (arrow) {
        // A bent arrow gets a thin guide along its curve, and a straight one shows its handles
        // alone. Arrows never get the box outline.
        if (arrow->control) {
            std::vector<ImVec2> path;
            for (const core::Point& p : arrow->polyline()) path.push_back(c.to_screen(p));
            c.list->AddPolyline(path.data(), static_cast<int>(path.size()),
                                col(shell::k_curve_guide), ImDrawFlags_None, 1.0f);
        }
    } else {
        draw_outline(c, o);
    }
    // One screen point in image units: 0.5 at a scale of 2. handles takes it so that distances
    // meant in points can be turned into image units.
    const float unit = 1.0f / c.scale;
    for (const Handle& h : handles(o, unit)) {
        const ImVec2 at = c.to_screen(h.at);
        if (h.id < core::k_box_handle_count) {
            c.list->AddRectFilled(at - ImVec2(4.5f, 4.5f), at + ImVec2(4.5f, 4.5f),
                                  col(shell::k_white), 2.0f);
            c.list->AddRect(at - ImVec2(4.5f, 4.5f), at + ImVec2(4.5f, 4.5f), col(shell::k_accent),
                            2.0f, 0, 1.5f);
        } else if (h.id == k_handle_rotate) {
            const core::Rect b = handle_box(o);
            // The stem runs from the middle of the box's top edge, turned with the object, to the
            // handle. It is drawn before the circle, which then covers its end.
            core::Point top{b.x + b.w / 2.0f, b.y};
            if (o.rotation != 0.0f) top = rotate_about(top, center_of(normalized(o.kind.bounds())), o.rotation);
            c.list->AddLine(c.to_screen(top), at, col(shell::k_accent), 1.0f);
            circle_handle(c.list, at, col(shell::k_rotate_handle));
        } else if (h.id == k_handle_arrow_start || h.id == k_handle_arrow_end) {
            circle_handle(c.list, at, col(shell::k_white));
        } else if (h.id == k_handle_arrow_middle) {
            circle_handle(c.list, at, col(shell::k_curve_handle));
        } else {
            // The ids left over here are the tail handles, just as in the last branch of
            // press_handle.
            circle_handle(c.list, at, col(shell::k_accent));
        }
    }
}

void draw_gesture(const OverlayContext& c) {
    if (!c.doc.interaction) return;
    ImDrawList* list = c.list;
    const auto& base = c.doc.document.base;
    const float W = static_cast<float>(base.width()), H = static_cast<float>(base.height());
    // The branch is picked at compile time for each gesture type. Types without a branch, such as
    // Move or Erase, draw nothing here, and a return inside leaves only the lambda.
    std::visit(
        [&](const auto& g) {
            using G = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<G, gesture::Marquee>) {
                // A drag up or to the left gives negative sizes. From (50, 40) to (20, 10) the raw
                // size is -30 by -30, which normalized turns into a 30 by 30 box at (20, 10).
                const core::Rect r = normalized({g.start.x, g.start.y, g.current.x - g.start.x, g.current.y - g.start.y});
                const ImVec2 a = c.to_screen({r.x, r.y}), b = c.to_screen({r.x + r.w, r.y + r.h});
                list->AddRectFilled(a, b, shell::k_marquee_fill);
                list->AddRect(a, b, col(shell::k_accent), 0, 0, 1.0f);
            } else if constexpr (std::is_same_v<G, gesture::CutOut>) {
                const float dx = std::abs(g.current.x - g.start.x), dy = std::abs(g.current.y - g.start.y);
                core::Rect r;
                // The longer side of the drag picks the direction, and a tie goes to the vertical
                // band. A drag of 30 across and 10 down marks a strip 30 wide over the full image
                // height.
                if (dx >= dy)
                    r = {std::min(g.start.x, g.current.x), 0, dx, H};
                else
                    r = {0, std::min(g.start.y, g.current.y), W, dy};
                const ImVec2 a = c.to_screen({r.x, r.y}), b = c.to_screen({r.x + r.w, r.y + r.h});
                list->AddRectFilled(a, b, shell::k_cut_out_fill);
                list->AddRect(a, b, col(shell::k_cut_out_border), 0, 0, 1.0f);
            } else if constexpr (std::is_same_v<G, gesture::PixelSelect>) {
                if (g.points.empty()) return;
                const core::SelectionShape shape = c.settings.tool_settings.selection_shape;
                // Free shapes show the path so far, left open, and skip the box below.
                if (shape == core::SelectionShape::Freehand || shape == core::SelectionShape::Polygon) {
                    std::vector<ImVec2> path;
                    for (const core::Point& p : g.points) path.push_back(c.to_screen(p));
                    list->AddPolyline(path.data(), static_cast<int>(path.size()),
                                      col(shell::k_accent), ImDrawFlags_None, 1.5f);
                    return;
                }
                // The other shapes depend only on the first and the last point. An ellipse is
                // drawn inside the box they span, and the dashed box is drawn for it as well.
                const ImVec2 a = c.to_screen(g.points.front()), b = c.to_screen(g.points.back());
                const ImVec2 mn(std::min(a.x, b.x), std::min(a.y, b.y)), mx(std::max(a.x, b.x), std::max(a.y, b.y));
                if (shape == core::SelectionShape::Ellipse) {
                    const ImVec2 ctr((mn.x + mx.x) / 2, (mn.y + mx.y) / 2);
                    const float rx = (mx.x - mn.x) / 2, ry = (mx.y - mn.y) / 2;
                    std::vector<ImVec2> path;
                    for (int i = 0; i < 64; ++i) {
                        // Spreads 64 points over a full turn without repeating the first, since
                        // the closed flag draws the last side.
                        const float t = static_cast<float>(i) / 64.0f * 2.0f * std::numbers::pi_v<float>;
                        path.emplace_back(ctr.x + rx * std::cos(t), ctr.y + ry * std::sin(t));
                    }
                    list->AddPolyline(path.data(), 64, col(shell::k_white), ImDrawFlags_Closed,
                                      1.0f);
                }
                dashed(list, rect_path(mn, mx), col(shell::k_black), 1.0f, 4, 4, 0);
            } else if constexpr (std::is_same_v<G, gesture::GrabText>) {
                const core::Rect r = normalized({g.start.x, g.start.y, g.current.x - g.start.x, g.current.y - g.start.y});
                const ImVec2 a = c.to_screen({r.x, r.y}), b = c.to_screen({r.x + r.w, r.y + r.h});
                list->AddRectFilled(a, b, shell::k_grab_text_fill);
                list->AddRect(a, b, col(shell::k_accent), 0, 0, 1.5f);
            }
        },
        *c.doc.interaction);
}

// The edge pixels of the last selection drawn in a window, found again only
// when the selection changes.
struct EdgeCache {
    // Starts as an empty 1 by 1 selection that matches the empty pixel list, so the pair agrees
    // before anything has been looked up.
    core::Selection selection = core::Selection::empty(1, 1);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pixels;
};

// The returned reference points into the cache, and a later call with a different selection
// overwrites what it refers to. Use it within the frame and do not store it.
const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edge_pixels_of(const core::Selection& s) {
    EdgeCache& cache = frame::ui_state<EdgeCache>();
    if (!(cache.selection == s)) {
        cache.selection = s;
        cache.pixels = s.edge_pixels();
    }
    return cache.pixels;
}

void draw_pixel_selection(const OverlayContext& c) {
    if (!c.doc.pixel_selection) return;
    const core::Selection& sel = *c.doc.pixel_selection;
    const core::IRect b = sel.bounds();
    const ImVec2 a = c.to_screen({static_cast<float>(b.x), static_cast<float>(b.y)});
    const ImVec2 z = c.to_screen({static_cast<float>(b.x) + static_cast<float>(b.w),
                                  static_cast<float>(b.y) + static_cast<float>(b.h)});
    c.list->AddRectFilled(a, z, shell::k_pixel_selection_fill);
    // The ants move 12 points a second and the pattern repeats every 8, so after one second the
    // phase is 12 mod 8 = 4. The remainder is taken in double before narrowing, which keeps the
    // motion smooth when the time value is large.
    const float phase = static_cast<float>(std::fmod(c.time * 12.0, 8.0));
    // A negative phase moves the dashes forward along the path as time passes.
    dashed(c.list, rect_path(a, z), col(shell::k_black), 1.0f, 4, 4, -phase);
    // Half a period further on, so the white dashes fill the gaps between the black ones and the
    // line shows on both light and dark images.
    dashed(c.list, rect_path(a, z), col(shell::k_white), 1.0f, 4, 4, -(phase + 4));
    // Empty bounds must stop here: the unsigned x + w - 1 below would wrap round for a width of 0
    // at x = 0.
    if (b.w == 0 || b.h == 0) return;
    const auto& edge = edge_pixels_of(sel);
    const std::uint32_t x1 = static_cast<std::uint32_t>(b.x) + b.w - 1, y1 = static_cast<std::uint32_t>(b.y) + b.h - 1;
    const auto bx = static_cast<std::uint32_t>(b.x), by = static_cast<std::uint32_t>(b.y);
    const auto inside = [&](std::uint32_t x, std::uint32_t y) { return sel.coverage(x, y) >= core::Selection::k_inside; };
    // Four covered corners hint at a plain rectangle; edge_pixel_stride combines this with the
    // pixel count to decide.
    const bool corners = inside(bx, by) && inside(x1, by) && inside(bx, y1) && inside(x1, y1);
    const std::size_t k = edge_pixel_stride(edge.size(), b.w, b.h, corners);
    // Besides meaning that no pixels are drawn, a stride of 0 would keep the loop below from ever
    // advancing.
    if (k == 0) return;
    for (std::size_t i = 0; i < edge.size(); i += k) {
        // The half moves the mark from the pixel's corner to its centre. The mark is 1.5 points
        // wide at any zoom.
        const ImVec2 p = c.to_screen({static_cast<float>(edge[i].first) + 0.5f, static_cast<float>(edge[i].second) + 0.5f});
        c.list->AddRectFilled(p - ImVec2(0.75f, 0.75f), p + ImVec2(0.75f, 0.75f),
                              col(shell::k_edge_pixel));
    }
}

void draw_crop(const OverlayContext& c) {
    if (!c.doc.crop && c.tool != core::Tool::Crop) return;
    const auto& base = c.doc.document.base;
    const core::Rect whole{0, 0, static_cast<float>(base.width()), static_cast<float>(base.height())};
    // With the crop tool active but no crop set, the frame surrounds the whole image, and the
    // shade and the label are left out.
    const core::Rect f = c.doc.crop ? normalized(*c.doc.crop) : whole;
    const ImVec2 a = c.to_screen({f.x, f.y}), z = c.to_screen({f.x + f.w, f.y + f.h});
    ImDrawList* list = c.list;
    if (c.doc.crop) {
        const ImVec2 i0 = c.to_screen({0, 0}), i1 = c.to_screen({whole.w, whole.h});
        // The strips above and below span the image's width, and those at the sides fill only the
        // height between them. For a frame inside the image they do not overlap, so no area is
        // shaded twice.
        list->AddRectFilled(i0, ImVec2(i1.x, a.y), col(shell::k_crop_shade));
        list->AddRectFilled(ImVec2(i0.x, z.y), i1, col(shell::k_crop_shade));
        list->AddRectFilled(ImVec2(i0.x, a.y), ImVec2(a.x, z.y), col(shell::k_crop_shade));
        list->AddRectFilled(ImVec2(z.x, a.y), ImVec2(i1.x, z.y), col(shell::k_crop_shade));
    }
    list->AddRect(a, z, col(shell::k_white), 0, 0, 1.5f);
    for (int i = 1; i <= 2; ++i) {
        const float x = a.x + (z.x - a.x) * static_cast<float>(i) / 3.0f;
        const float y = a.y + (z.y - a.y) * static_cast<float>(i) / 3.0f;
        list->AddLine(ImVec2(x, a.y), ImVec2(x, z.y), col(shell::k_crop_thirds), 0.5f);
        list->AddLine(ImVec2(a.x, y), ImVec2(z.x, y), col(shell::k_crop_thirds), 0.5f);
    }
    for (std::uint8_t i = 0; i < core::k_box_handle_count; ++i) {
        // The corners passed in are already on screen, so the handle points need no further
        // conversion.
        const core::Point h =
            core::box_handle_point({a.x, a.y}, {z.x, z.y}, static_cast<core::BoxHandle>(i));
        const ImVec2 p(h.x, h.y);
        list->AddRectFilled(p - ImVec2(5, 5), p + ImVec2(5, 5), col(shell::k_accent), 2.0f);
        list->AddRect(p - ImVec2(5, 5), p + ImVec2(5, 5), col(shell::k_white), 2.0f, 0, 1.0f);
    }
    if (c.doc.crop) {
        const std::string label = crop_label(f);
        ImFont* font = ui_font(12);
        const float cx = (a.x + z.x) / 2;
        const ImVec2 size = font->CalcTextSizeA(12, FLT_MAX, 0, label.c_str());
        // Centred over the frame, with the bottom of the text 12 points above the top edge.
        list->AddText(font, 12, ImVec2(cx - size.x / 2, a.y - 12 - size.y), col(shell::k_white),
                      label.c_str());
    }
}

void draw_live_label(const OverlayContext& c) {
    if (!c.doc.interaction || !c.pointer) return;
    std::uint64_t id = 0;
    // Only creating and resizing show a size. The object is looked up again by id each time, so
    // the label follows its current shape and is left out if the object is gone.
    if (const auto* g = std::get_if<gesture::Create>(&*c.doc.interaction)) id = g->id;
    else if (const auto* r = std::get_if<gesture::Resize>(&*c.doc.interaction)) id = r->id;
    else return;
    const core::Object* o = c.doc.document.find(id);
    if (!o) return;
    const std::string label = size_label(*o);
    ImFont* font = ui_font(11.5f);
    const ImVec2 text = font->CalcTextSizeA(11.5f, FLT_MAX, 0, label.c_str());
    // The box sits 14 points right of and below the pointer. It is 10 wider and 6 higher than the
    // text, which the offset of (5, 3) then centres.
    const ImVec2 box = c.screen_pointer + ImVec2(14, 14);
    c.list->AddRectFilled(box, box + text + ImVec2(10, 6), col(shell::k_size_label_fill), 4.0f);
    c.list->AddText(font, 11.5f, box + ImVec2(5, 3), col(shell::k_white), label.c_str());
}

}  // namespace

std::string size_label(const core::Object& o) {
    if (const auto* a = std::get_if<core::ArrowObj>(&o.kind)) {
        const float dx = a->end.x - a->start.x, dy = a->end.y - a->start.y;
        // The angle runs from -180 to 180 and grows downwards on screen, as y does. An arrow from
        // (0, 0) to (3, 4) reads "5 px  53°".
        const float degrees = std::atan2(dy, dx) * 180.0f / std::numbers::pi_v<float>;
        return fmt::format("{:.0f} px  {:.0f}°", std::hypot(dx, dy), degrees);
    }
    const core::Rect b = normalized(o.kind.bounds());
    return fmt::format("{:.0f} × {:.0f}", b.w, b.h);
}

std::string crop_label(const core::Rect& f) {
    return fmt::format("{} × {}", std::lround(std::abs(f.w)), std::lround(std::abs(f.h)));
}

std::size_t edge_pixel_stride(std::size_t n, std::uint32_t w, std::uint32_t h, bool corners_selected) {
    // The order matters: too many pixels, then a plain rectangle, then thinning out. Bounds of 100
    // by 50 allow 200 + 100 + 8 = 308 edge pixels, and a one-pixel border of that box has 296.
    // Widening to size_t keeps the doubling from overflowing 32 bits.
    if (n > k_edge_pixel_limit) return 0;
    if (corners_selected && n <= 2 * std::size_t{w} + 2 * std::size_t{h} + 8) return 0;
    // The division rounds down, so the budget is a guide and not a cap: 45,000 pixels give a
    // stride of 2, but 39,999 give 1 and are all drawn. The lower limit of 1 covers counts below
    // the budget.
    return std::max<std::size_t>(1, n / k_edge_pixel_budget);
}

frame::CursorShape cursor_for_handle(std::uint8_t handle) {
    // Box handles are numbered round the box with corners even and sides odd. Opposite handles
    // differ by 4 and share a cursor, because they stretch along the same line. Arrow and tail
    // handles take the default.
    switch (handle) {
        case 0:
        case 4: return frame::CursorShape::ResizeNwSe;
        case 2:
        case 6: return frame::CursorShape::ResizeNeSw;
        case 1:
        case 5: return frame::CursorShape::ResizeVertical;
        case 3:
        case 7: return frame::CursorShape::ResizeHorizontal;
        case k_handle_rotate: return frame::CursorShape::Alias;
        default: return frame::CursorShape::Crosshair;
    }
}

void draw_overlays(const OverlayContext& c) {
    // 1. Outlines and handles, bottom to top; 2. the group's bounds.
    for (const core::Object* o : c.doc.selected_objects()) draw_selected(c, *o);
    if (c.doc.selected_objects().size() > 1) {
        if (const std::optional<core::Rect> b = c.doc.selection_bounds()) {
            const ImVec2 a = c.to_screen({b->x, b->y}), z = c.to_screen({b->x + b->w, b->y + b->h});
            dashed(c.list, rect_path(a, z), col(shell::k_accent), 1.0f, 5, 4, 0);
        }
    }
    // 3. The gesture; 4. the polygon being clicked.
    draw_gesture(c);
    if (!c.doc.polygon_points.empty()) {
        std::vector<ImVec2> path;
        for (const core::Point& p : c.doc.polygon_points) path.push_back(c.to_screen(p));
        // Joins the last clicked corner to the pointer, previewing the side that the next click
        // would add.
        if (c.pointer) path.push_back(c.to_screen(*c.pointer));
        c.list->AddPolyline(path.data(), static_cast<int>(path.size()), col(shell::k_accent),
                            ImDrawFlags_None, 1.5f);
    }
    // 5. Pixel selection; 6. crop frame; 7. live size label.
    draw_pixel_selection(c);
    draw_crop(c);
    draw_live_label(c);
}

void draw_brush_preview(const OverlayContext& c) {
    if (!c.pointer) return;
    ImU32 color = col(shell::k_brush_preview);
    float width = 4;
    // The grey-box defaults above stay in force when the tool has no style or its style is neither
    // pen nor highlighter.
    if (const std::optional<core::Object> proto = c.settings.style_for(c.tool)) {
        if (const auto* pen = std::get_if<core::PenObj>(&proto->kind)) {
            const core::Color k = pen->stroke.color;
            color = shell::imgui_rgba(k.r, k.g, k.b), width = pen->stroke.width;
        } else if (const auto* h = std::get_if<core::HighlighterObj>(&proto->kind)) {
            color = shell::imgui_rgba(h->color.r, h->color.g, h->color.b), width = h->width;
        }
    }
    const ImVec2 at = c.screen_pointer;
    // The ring shows the stroke's true width on screen but never shrinks below a radius of 2: a
    // width of 3 at a scale of 0.5 would otherwise give 0.75. StrokeTool hides the system cursor,
    // so this ring and its dot stand in for it.
    c.list->AddCircle(at, std::max(width / 2.0f * c.scale, 2.0f), color, 32, 1.5f);
    c.list->AddCircleFilled(at, 1.5f, col(shell::k_black), 8);
}

void draw_eraser_preview(const OverlayContext& c) {
    if (!c.pointer) return;
    const float r = c.settings.tool_settings.eraser_width / 2.0f * c.scale;
    c.list->AddCircle(c.screen_pointer, r, col(shell::k_black), 48, 1.5f);
    // A white ring just inside the black one keeps the eraser visible on any background. The limit
    // of 0 prevents a negative radius for a very small eraser.
    c.list->AddCircle(c.screen_pointer, std::max(r - 1.5f, 0.0f), col(shell::k_white), 48, 1.0f);
}

void draw_step_preview(const OverlayContext& c) {
    if (!c.pointer || c.doc.interaction) return;
    // No ghost over an unlocked object, since a press there would normally pick that object
    // instead of placing a badge.
    for (const core::Object& o : c.doc.document.objects)
        if (!o.locked && o.hit_test(c.pointer->x, c.pointer->y, 4.0f)) return;
    const std::optional<core::Object> proto = c.settings.style_for(core::Tool::Step);
    const auto* step = proto ? std::get_if<core::StepObj>(&proto->kind) : nullptr;
    if (!step) return;
    // Stays opaque black if the paint is a gradient without stops.
    core::Color fill{0, 0, 0, 255};
    std::visit(
        [&](const auto& paint) {
            // Decided at compile time for each kind of paint: one with a colour member uses it,
            // and the others are taken to have stops, of which the first stands for the whole
            // gradient.
            if constexpr (requires { paint.color; })
                fill = paint.color;
            else if (!paint.stops.empty())
                fill = paint.stops.front().color;
        },
        static_cast<const core::Paint::variant&>(step->fill));
    // A ghost: half of every premultiplied channel is the same colour at
    // half the alpha on straight-alpha blending.
    const ImU32 ghost =
        shell::imgui_rgba(fill.r, fill.g, fill.b, static_cast<std::uint8_t>(fill.a / 2));
    const float radius = step->size / 2.0f * c.scale;
    c.list->AddCircleFilled(c.screen_pointer, radius, ghost, 48);
    // Must follow the same rule as StepTool::empty_press, or the ghost would promise a different
    // number. The restart flag is only read here; placing the badge is what clears it.
    const std::uint32_t n = c.settings.tool_settings.step_sequence_restart
                                ? 1
                                : c.doc.document.next_step_value(step->sequence);
    const std::string label = core::format(step->sequence, n);
    // The text height equals the badge's radius, so the label scales with the badge: a size of 30
    // at a scale of 2 gives a radius and a font size of 30.
    ImFont* font = ui_font(radius, true);
    const ImVec2 size = font->CalcTextSizeA(radius, FLT_MAX, 0, label.c_str());
    c.list->AddText(font, radius, c.screen_pointer - ImVec2(size.x / 2, size.y / 2),
                    col(shell::k_white), label.c_str());
}

}  // namespace qy::app::editor::tools
