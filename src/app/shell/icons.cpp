// [SECTION] Painters
// [SECTION] Icon drawings
// [SECTION] Icon button

#include "app/shell/icons.hpp"

#include "app/frame/items.hpp"

#include "app/shell/fonts.hpp"
#include "app/shell/palette.hpp"
#include "core/model/tools.hpp"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace qy::app::shell {

// [SECTION] Painters
namespace {

ImVec2 iv(Point p) { return ImVec2(p.x, p.y); }

double cross(Point o, Point a, Point b) {
    return (double{a.x} - o.x) * (double{b.y} - o.y) - (double{a.y} - o.y) * (double{b.x} - o.x);
}

bool inside_triangle(Point p, Point a, Point b, Point c) {
    const double d1 = cross(a, b, p), d2 = cross(b, c, p), d3 = cross(c, a, p);
    const bool neg = d1 < 0 || d2 < 0 || d3<0, pos = d1> 0 || d2 > 0 || d3 > 0;
    return !(neg && pos);
}

// Ear clipping: ImGui 1.86 fills only convex polygons, and several icons
// (the pointer, the star, the flag) are concave.
std::vector<std::array<Point, 3>> triangulate(std::span<const Point> pts) {
    std::vector<std::array<Point, 3>> out;
    std::vector<std::size_t> idx(pts.size());
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    double area = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const Point a = pts[i], b = pts[(i + 1) % pts.size()];
        area += double{a.x} * b.y - double{b.x} * a.y;
    }
    const double orient = area >= 0 ? 1 : -1;
    std::size_t guard = 0;
    while (idx.size() > 3 && guard++ < pts.size() * pts.size()) {
        bool clipped = false;
        for (std::size_t i = 0; i < idx.size(); ++i) {
            const std::size_t ia = idx[(i + idx.size() - 1) % idx.size()], ib = idx[i],
                              ic = idx[(i + 1) % idx.size()];
            if (cross(pts[ia], pts[ib], pts[ic]) * orient <= 0) continue;
            bool empty = true;
            for (std::size_t j : idx)
                if (j != ia && j != ib && j != ic &&
                    inside_triangle(pts[j], pts[ia], pts[ib], pts[ic]))
                    empty = false;
            if (!empty) continue;
            out.push_back({pts[ia], pts[ib], pts[ic]});
            idx.erase(idx.begin() + static_cast<std::ptrdiff_t>(i));
            clipped = true;
            break;
        }
        if (!clipped) break;
    }
    if (idx.size() == 3) out.push_back({pts[idx[0]], pts[idx[1]], pts[idx[2]]});
    return out;
}

bool is_convex(std::span<const Point> pts) {
    int sign = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const double c = cross(pts[i], pts[(i + 1) % pts.size()], pts[(i + 2) % pts.size()]);
        if (c == 0) continue;
        const int s = c > 0 ? 1 : -1;
        if (sign != 0 && s != sign) return false;
        sign = s;
    }
    return true;
}

void cairo_color(cairo_t* cr, Color32 c) {
    if (c.a == 0) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        return;
    }
    const double a = c.a / 255.0;
    cairo_set_source_rgba(cr, c.r / 255.0 / a, c.g / 255.0 / a, c.b / 255.0 / a, a);
}

void cairo_rounded(cairo_t* cr, Point min, Point max, float r) {
    r = std::min({r, (max.x - min.x) / 2, (max.y - min.y) / 2});
    if (r <= 0) {
        cairo_rectangle(cr, min.x, min.y, max.x - min.x, max.y - min.y);
        return;
    }
    cairo_new_sub_path(cr);
    cairo_arc(cr, max.x - r, min.y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, max.x - r, max.y - r, r, 0, M_PI / 2);
    cairo_arc(cr, min.x + r, max.y - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, min.x + r, min.y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

}  // namespace

void DrawListPainter::polyline(std::span<const Point> points, PathEnd end, float width, Color32 c) {
    std::vector<ImVec2> v;
    v.reserve(points.size());
    for (Point p : points) v.push_back(iv(p));
    m_list->AddPolyline(v.data(), static_cast<int>(v.size()), shell::to_imgui(c),
                        end == PathEnd::Closed ? ImDrawFlags_Closed : ImDrawFlags_None, width);
}

void DrawListPainter::fill_polygon(std::span<const Point> points, Color32 c) {
    const ImU32 col = shell::to_imgui(c);
    if (is_convex(points)) {
        std::vector<ImVec2> v;
        for (Point p : points) v.push_back(iv(p));
        m_list->AddConvexPolyFilled(v.data(), static_cast<int>(v.size()), col);
        return;
    }
    for (const auto& t : triangulate(points))
        m_list->AddTriangleFilled(iv(t[0]), iv(t[1]), iv(t[2]), col);
}

void DrawListPainter::circle(Point centre, float radius, float width, Color32 c) {
    m_list->AddCircle(iv(centre), radius, shell::to_imgui(c), 0, width);
}

void DrawListPainter::fill_circle(Point centre, float radius, Color32 c) {
    m_list->AddCircleFilled(iv(centre), radius, shell::to_imgui(c), 0);
}

void DrawListPainter::rect(Point min, Point max, float rounding, float width, Color32 c) {
    m_list->AddRect(iv(min), iv(max), shell::to_imgui(c), rounding, 0, width);
}

void DrawListPainter::fill_rect(Point min, Point max, float rounding, Color32 c) {
    m_list->AddRectFilled(iv(min), iv(max), shell::to_imgui(c), rounding);
}

void DrawListPainter::glyph(std::string_view text, Point centre, float size, Color32 c) {
    ImFont* f = shell::font(shell::bold(size));
    const char* b = text.data();
    const char* e = b + text.size();
    const ImVec2 s = f->CalcTextSizeA(size, FLT_MAX, 0, b, e);
    m_list->AddText(f, size, ImVec2(centre.x - s.x / 2, centre.y - s.y / 2), shell::to_imgui(c), b,
                    e);
}

void CairoPainter::polyline(std::span<const Point> points, PathEnd end, float width, Color32 c) {
    if (points.empty()) return;
    cairo_new_path(m_cr);
    cairo_move_to(m_cr, points[0].x, points[0].y);
    for (Point p : points.subspan(1)) cairo_line_to(m_cr, p.x, p.y);
    if (end == PathEnd::Closed) cairo_close_path(m_cr);
    cairo_set_line_width(m_cr, width);
    cairo_set_line_join(m_cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(m_cr, CAIRO_LINE_CAP_BUTT);
    cairo_color(m_cr, c);
    cairo_stroke(m_cr);
}

void CairoPainter::fill_polygon(std::span<const Point> points, Color32 c) {
    if (points.empty()) return;
    cairo_new_path(m_cr);
    cairo_move_to(m_cr, points[0].x, points[0].y);
    for (Point p : points.subspan(1)) cairo_line_to(m_cr, p.x, p.y);
    cairo_close_path(m_cr);
    cairo_color(m_cr, c);
    cairo_fill(m_cr);
}

void CairoPainter::circle(Point centre, float radius, float width, Color32 c) {
    cairo_new_path(m_cr);
    cairo_arc(m_cr, centre.x, centre.y, radius, 0, 2 * M_PI);
    cairo_set_line_width(m_cr, width);
    cairo_color(m_cr, c);
    cairo_stroke(m_cr);
}

void CairoPainter::fill_circle(Point centre, float radius, Color32 c) {
    cairo_new_path(m_cr);
    cairo_arc(m_cr, centre.x, centre.y, radius, 0, 2 * M_PI);
    cairo_color(m_cr, c);
    cairo_fill(m_cr);
}

void CairoPainter::rect(Point min, Point max, float rounding, float width, Color32 c) {
    cairo_new_path(m_cr);
    cairo_rounded(m_cr, min, max, rounding);
    cairo_set_line_width(m_cr, width);
    cairo_color(m_cr, c);
    cairo_stroke(m_cr);
}

void CairoPainter::fill_rect(Point min, Point max, float rounding, Color32 c) {
    cairo_new_path(m_cr);
    cairo_rounded(m_cr, min, max, rounding);
    cairo_color(m_cr, c);
    cairo_fill(m_cr);
}

namespace {

// The embedded Inter Bold as a cairo face, made once for the process (the
// installed fonts are not asked, so pictures look the same everywhere).
cairo_font_face_t* bold_face() {
    static cairo_font_face_t* face = [] {
        FT_Library lib = nullptr;
        FT_Face ft = nullptr;
        const auto data = shell::inter_bold();
        if (FT_Init_FreeType(&lib) != 0) return static_cast<cairo_font_face_t*>(nullptr);
        if (FT_New_Memory_Face(lib, data.data(), static_cast<FT_Long>(data.size()), 0, &ft) != 0)
            return static_cast<cairo_font_face_t*>(nullptr);
        return cairo_ft_font_face_create_for_ft_face(ft, 0);
    }();
    return face;
}

}  // namespace

void CairoPainter::glyph(std::string_view text, Point centre, float size, Color32 c) {
    const std::string s(text);
    cairo_font_face_t* face = bold_face();
    if (!face) return;
    cairo_set_font_face(m_cr, face);
    cairo_set_font_size(m_cr, size);
    cairo_text_extents_t ext;
    cairo_text_extents(m_cr, s.c_str(), &ext);
    cairo_new_path(m_cr);
    cairo_move_to(m_cr, centre.x - ext.width / 2 - ext.x_bearing,
                  centre.y - ext.height / 2 - ext.y_bearing);
    cairo_color(m_cr, c);
    cairo_show_text(m_cr, s.c_str());
}

// [SECTION] Icon drawings

float stroke_width(float width) { return std::max(width / 14.0f, 1.2f); }

std::vector<Point> arc(Point centre, float radius, float start_deg, float end_deg, int n) {
    std::vector<Point> pts;
    n = std::max(n, 1);
    pts.reserve(static_cast<std::size_t>(n) + 1);
    for (int i = 0; i <= n; ++i) {
        const double deg = start_deg + i * (double{end_deg} - start_deg) / n;
        const double rad = deg * M_PI / 180.0;
        pts.push_back({static_cast<float>(centre.x + radius * std::cos(rad)),
                       static_cast<float>(centre.y + radius * std::sin(rad))});
    }
    return pts;
}

namespace {

// Draws in unit-box coordinates; strokes that would not show are skipped.
class Pen {
public:
    Pen(Painter& p, float x0, float y0, float w, float h, Color32 c)
        : m_p(p), m_x0(x0), m_y0(y0), m_w(w), m_h(h), m_c(c), m_s(stroke_width(w)) {}

    Point at(float u, float v) const { return {m_x0 + u * m_w, m_y0 + v * m_h}; }
    float s() const { return m_s; }
    float w() const { return m_w; }
    Color32 c() const { return m_c; }

    void line(float u0, float v0, float u1, float v1, float width_factor = 1.0f) {
        line_in(u0, v0, u1, v1, m_c, m_s * width_factor);
    }
    void line_in(float u0, float v0, float u1, float v1, Color32 c, float width) {
        if (!visible(c, width)) return;
        const Point pts[] = {at(u0, v0), at(u1, v1)};
        m_p.polyline(pts, PathEnd::Open, width, c);
    }
    void poly(std::initializer_list<Point> unit, PathEnd end) {
        if (!visible(m_c, m_s)) return;
        m_p.polyline(map(unit), end, m_s, m_c);
    }
    void points(const std::vector<Point>& screen) {
        if (!visible(m_c, m_s)) return;
        m_p.polyline(screen, PathEnd::Open, m_s, m_c);
    }
    void fill(std::initializer_list<Point> unit, Color32 c) { m_p.fill_polygon(map(unit), c); }
    void fill(std::initializer_list<Point> unit) { fill(unit, m_c); }
    void circle(float u, float v, float r) {
        if (!visible(m_c, m_s)) return;
        m_p.circle(at(u, v), r * m_w, m_s, m_c);
    }
    void disc(float u, float v, float r, Color32 c) { m_p.fill_circle(at(u, v), r * m_w, c); }
    void disc(float u, float v, float r) { disc(u, v, r, m_c); }
    void rect(float u0, float v0, float u1, float v1, float rounding) {
        if (!visible(m_c, m_s)) return;
        m_p.rect(at(u0, v0), at(u1, v1), rounding, m_s, m_c);
    }
    void fill_rect(float u0, float v0, float u1, float v1, float rounding) {
        m_p.fill_rect(at(u0, v0), at(u1, v1), rounding, m_c);
    }
    void glyph(std::string_view text, float u, float v, float k) {
        m_p.glyph(text, at(u, v), k * m_h, m_c);
    }
    std::vector<Point> arc_at(float u, float v, float r, float a0, float a1) const {
        return arc(at(u, v), r * m_w, a0, a1, 16);
    }

private:
    static bool visible(Color32 c, float width) { return c.a != 0 && width > 0; }
    std::vector<Point> map(std::initializer_list<Point> unit) const {
        std::vector<Point> out;
        out.reserve(unit.size());
        for (Point p : unit) out.push_back(at(p.x, p.y));
        return out;
    }

    Painter& m_p;
    float m_x0, m_y0, m_w, m_h;
    Color32 m_c;
    float m_s;
};

void star(Pen& p) {
    p.poly({{0.5f, 0.1f},
            {0.61f, 0.38f},
            {0.9f, 0.4f},
            {0.67f, 0.58f},
            {0.75f, 0.88f},
            {0.5f, 0.72f},
            {0.25f, 0.88f},
            {0.33f, 0.58f},
            {0.1f, 0.4f},
            {0.39f, 0.38f}},
           PathEnd::Closed);
}

void pointer_outline(Pen& p) {
    p.poly({{0.3f, 0.12f},
            {0.3f, 0.82f},
            {0.47f, 0.66f},
            {0.6f, 0.92f},
            {0.7f, 0.87f},
            {0.58f, 0.62f},
            {0.8f, 0.6f}},
           PathEnd::Closed);
}

void magnifier(Pen& p) {
    p.circle(0.42f, 0.42f, 0.28f);
    p.line(0.62f, 0.62f, 0.88f, 0.88f, 1.8f);
}

void sun(Pen& p, float radius) {
    p.circle(0.5f, 0.5f, radius);
    for (int k = 0; k < 8; ++k) {
        const double a = k * 45.0 * M_PI / 180.0;
        const auto cu = static_cast<float>(std::cos(a)), sv = static_cast<float>(std::sin(a));
        p.line(0.5f + 0.3f * cu, 0.5f + 0.3f * sv, 0.5f + 0.42f * cu, 0.5f + 0.42f * sv);
    }
}

void scissors(Pen& p) {
    p.circle(0.28f, 0.75f, 0.13f);
    p.circle(0.72f, 0.75f, 0.13f);
    p.line(0.36f, 0.65f, 0.7f, 0.12f);
    p.line(0.64f, 0.65f, 0.3f, 0.12f);
}

// A four-pointed star outline around (u, v).
void sparkle(Pen& p, float u, float v, float outer, float inner) {
    p.poly({{u, v - outer},
            {u + inner, v - inner},
            {u + outer, v},
            {u + inner, v + inner},
            {u, v + outer},
            {u - inner, v + inner},
            {u - outer, v},
            {u - inner, v - inner}},
           PathEnd::Closed);
}

void dashed_rect(Pen& p, float u0, float v0, float u1, float v1) {
    const float dash = 0.1f, gap = 0.07f;
    const Point corners[] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}, {u0, v0}};
    // The dash pattern runs on around the corners.
    float phase = 0;
    for (int side = 0; side < 4; ++side) {
        const Point a = corners[side], b = corners[side + 1];
        const float len = std::hypot(b.x - a.x, b.y - a.y);
        float t = 0;
        while (t < len) {
            const bool on = phase < dash;
            const float left = on ? dash - phase : dash + gap - phase;
            const float step = std::min(left, len - t);
            if (on) {
                const float f0 = t / len, f1 = (t + step) / len;
                p.line(a.x + (b.x - a.x) * f0, a.y + (b.y - a.y) * f0, a.x + (b.x - a.x) * f1,
                       a.y + (b.y - a.y) * f1);
            }
            t += step;
            phase += step;
            if (phase >= dash + gap - 1e-6f) phase = 0;
        }
    }
}

// Which way the undo arrow's head points: Redo draws it mirrored.
enum class Facing : std::uint8_t { Left, Right };

void undo_shape(Pen& p, Facing facing) {
    const bool mirror = facing == Facing::Right;
    auto u = [mirror](float x) { return mirror ? 1.0f - x : x; };
    p.line(u(0.25f), 0.45f, u(0.65f), 0.45f);
    p.points(mirror ? p.arc_at(0.38f, 0.62f, 0.2f, 90, 270)
                    : p.arc_at(0.62f, 0.62f, 0.2f, -90, 90));
    p.line(u(0.62f), 0.82f, u(0.35f), 0.82f);
    p.poly({{u(0.36f), 0.33f}, {u(0.22f), 0.45f}, {u(0.36f), 0.57f}}, PathEnd::Open);
}

// The cases of paint(): a tool's icon by its tool, the others by name.
constexpr int tool_case(core::Tool t) { return static_cast<int>(core::tools::index(t)); }
constexpr int icon_case(Icon i) { return static_cast<int>(i); }

}  // namespace

void paint(Painter& painter, float x0, float y0, float w, float h, Icon icon, Color32 c) {
    Pen p(painter, x0, y0, w, h, c);
    switch (static_cast<int>(icon)) {
        case tool_case(core::Tool::Pointer):
            p.fill({{0.3f, 0.12f},
                    {0.3f, 0.82f},
                    {0.47f, 0.66f},
                    {0.6f, 0.92f},
                    {0.7f, 0.87f},
                    {0.58f, 0.62f},
                    {0.8f, 0.6f}});
            break;
        case tool_case(core::Tool::Arrow):
            p.line(0.18f, 0.82f, 0.72f, 0.28f);
            p.fill({{0.85f, 0.15f}, {0.78f, 0.48f}, {0.52f, 0.22f}});
            break;
        case tool_case(core::Tool::Line):
            p.line(0.15f, 0.85f, 0.85f, 0.15f);
            break;  // Line
        case tool_case(core::Tool::Text):
            p.line(0.2f, 0.2f, 0.8f, 0.2f);
            p.line(0.5f, 0.2f, 0.5f, 0.85f);
            p.line(0.38f, 0.85f, 0.62f, 0.85f);
            break;
        case tool_case(core::Tool::Callout):
            p.rect(0.12f, 0.15f, 0.88f, 0.65f, 0.12f * w);
            p.poly({{0.3f, 0.65f}, {0.22f, 0.88f}, {0.48f, 0.65f}}, PathEnd::Open);
            break;
        case tool_case(core::Tool::Shape):
            p.rect(0.12f, 0.3f, 0.6f, 0.78f, 1);
            p.circle(0.62f, 0.38f, 0.24f);
            break;
        case tool_case(core::Tool::Stamp):
            star(p);
            break;  // Stamp
        case tool_case(core::Tool::Fill):
            p.poly({{0.2f, 0.45f}, {0.5f, 0.15f}, {0.8f, 0.45f}, {0.5f, 0.75f}}, PathEnd::Closed);
            p.line(0.2f, 0.45f, 0.8f, 0.45f);
            p.disc(0.85f, 0.75f, 0.08f);
            break;
        case tool_case(core::Tool::Move):
            p.line(0.5f, 0.1f, 0.5f, 0.9f);
            p.line(0.1f, 0.5f, 0.9f, 0.5f);
            p.poly({{0.38f, 0.22f}, {0.5f, 0.1f}, {0.62f, 0.22f}}, PathEnd::Open);
            p.poly({{0.38f, 0.78f}, {0.5f, 0.9f}, {0.62f, 0.78f}}, PathEnd::Open);
            p.poly({{0.22f, 0.38f}, {0.1f, 0.5f}, {0.22f, 0.62f}}, PathEnd::Open);
            p.poly({{0.78f, 0.38f}, {0.9f, 0.5f}, {0.78f, 0.62f}}, PathEnd::Open);
            break;
        case tool_case(core::Tool::Selection):
            dashed_rect(p, 0.15f, 0.2f, 0.85f, 0.8f);
            break;  // Selection
        case tool_case(core::Tool::MagicWand):
            p.line(0.15f, 0.85f, 0.6f, 0.4f);
            p.line(0.7f, 0.1f, 0.7f, 0.25f);
            p.line(0.85f, 0.3f, 0.95f, 0.3f);
            p.line(0.82f, 0.15f, 0.9f, 0.08f);
            break;
        case tool_case(core::Tool::Blur): {
            // Corners and middle full, edge middles at half strength.
            const Color32 half = shell::multiply(c, 0.5f);
            for (float v : {0.22f, 0.47f, 0.72f})
                for (float u : {0.22f, 0.47f, 0.72f}) {
                    const double sum = (double{u} + 0.08) + (double{v} + 0.08);
                    const bool full = std::fmod(sum + 1e-9, 0.5) < 0.2;
                    p.disc(u, v, 0.07f, full ? c : half);
                }
            break;
        }
        case tool_case(core::Tool::Simplify):
            p.line_in(0.15f, 0.25f, 0.85f, 0.25f, c, 0.12f * h);
            p.line_in(0.15f, 0.5f, 0.65f, 0.5f, c, 0.12f * h);
            p.line_in(0.15f, 0.75f, 0.78f, 0.75f, c, 0.12f * h);
            break;
        case tool_case(core::Tool::Step):
            p.circle(0.5f, 0.5f, 0.38f);
            p.glyph("1", 0.5f, 0.52f, 0.5f);
            break;
        case tool_case(core::Tool::Magnify):
            magnifier(p);
            break;  // Magnify
        case tool_case(core::Tool::Spotlight):
            sun(p, 0.2f);
            break;  // Spotlight
        case tool_case(core::Tool::Pen):
            p.poly({{0.2f, 0.8f}, {0.25f, 0.62f}, {0.68f, 0.18f}, {0.82f, 0.32f}, {0.38f, 0.75f}},
                   PathEnd::Closed);
            p.line(0.6f, 0.26f, 0.74f, 0.4f);
            break;
        case tool_case(core::Tool::Highlighter):
            p.poly({{0.25f, 0.62f}, {0.6f, 0.18f}, {0.82f, 0.38f}, {0.45f, 0.8f}}, PathEnd::Closed);
            p.line_in(0.1f, 0.9f, 0.6f, 0.9f, shell::k_highlighter_stroke, 2.5f * p.s());
            break;
        case tool_case(core::Tool::Crop):
            p.poly({{0.28f, 0.1f}, {0.28f, 0.72f}, {0.9f, 0.72f}}, PathEnd::Open);
            p.poly({{0.1f, 0.28f}, {0.72f, 0.28f}, {0.72f, 0.9f}}, PathEnd::Open);
            break;
        case tool_case(core::Tool::CutOut):
            scissors(p);
            break;  // Cut Out
        case tool_case(core::Tool::Eraser):
            p.poly({{0.15f, 0.6f}, {0.5f, 0.25f}, {0.85f, 0.6f}, {0.6f, 0.85f}, {0.4f, 0.85f}},
                   PathEnd::Closed);
            p.line(0.33f, 0.43f, 0.68f, 0.78f);
            break;
        case tool_case(core::Tool::GrabText):
            p.rect(0.12f, 0.12f, 0.88f, 0.88f, 2);
            p.glyph("T", 0.5f, 0.52f, 0.55f);
            break;
        case tool_case(core::Tool::EditText):
            p.glyph("A", 0.38f, 0.52f, 0.6f);
            p.line(0.75f, 0.2f, 0.75f, 0.85f);
            break;
        case icon_case(Icon::Favorites):
            star(p);
            break;  // Favorites
        case icon_case(Icon::CaptureImage):
            p.disc(0.5f, 0.5f, 0.42f, shell::k_record_disc);
            p.circle(0.5f, 0.5f, 0.2f);
            p.disc(0.5f, 0.5f, 0.12f, shell::k_white);
            break;
        case icon_case(Icon::RecordVideo):
            p.rect(0.1f, 0.28f, 0.66f, 0.72f, 0);
            p.poly({{0.66f, 0.42f}, {0.9f, 0.3f}, {0.9f, 0.7f}, {0.66f, 0.58f}}, PathEnd::Closed);
            break;
        case icon_case(Icon::Library):
            p.rect(0.12f, 0.12f, 0.45f, 0.45f, 2);
            p.rect(0.55f, 0.12f, 0.88f, 0.45f, 2);
            p.rect(0.12f, 0.55f, 0.45f, 0.88f, 2);
            p.rect(0.55f, 0.55f, 0.88f, 0.88f, 2);
            break;
        case icon_case(Icon::Window):
            p.rect(0.1f, 0.18f, 0.9f, 0.82f, 2);
            p.line(0.1f, 0.34f, 0.9f, 0.34f);
            break;
        case icon_case(Icon::Share):
            p.rect(0.18f, 0.4f, 0.82f, 0.9f, 0);
            p.line(0.5f, 0.62f, 0.5f, 0.08f);
            p.line(0.5f, 0.08f, 0.32f, 0.25f);
            p.line(0.5f, 0.08f, 0.68f, 0.25f);
            break;
        case icon_case(Icon::Copy):
            p.rect(0.12f, 0.12f, 0.62f, 0.62f, 0);
            p.rect(0.38f, 0.38f, 0.88f, 0.88f, 0);
            break;
        case icon_case(Icon::Save):
            p.rect(0.15f, 0.15f, 0.85f, 0.85f, 2);
            p.rect(0.3f, 0.15f, 0.7f, 0.4f, 0);
            break;
        case icon_case(Icon::Undo):
            undo_shape(p, Facing::Left);
            break;  // Undo
        case icon_case(Icon::Redo):
            undo_shape(p, Facing::Right);
            break;  // Redo
        case icon_case(Icon::Effects):
            sparkle(p, 0.42f, 0.56f, 0.32f, 0.08f);
            sparkle(p, 0.78f, 0.22f, 0.14f, 0.04f);
            break;
        case icon_case(Icon::Properties):
            for (auto [v, knob] : {std::pair{0.25f, 0.65f}, {0.5f, 0.35f}, {0.75f, 0.55f}}) {
                p.line(0.1f, v, 0.9f, v);
                p.disc(knob, v, 0.08f);
            }
            break;
        case icon_case(Icon::ZoomIn):
            magnifier(p);
            p.line(0.3f, 0.42f, 0.54f, 0.42f);
            p.line(0.42f, 0.3f, 0.42f, 0.54f);
            break;
        case icon_case(Icon::ZoomOut):
            magnifier(p);
            p.line(0.3f, 0.42f, 0.54f, 0.42f);
            break;
        case icon_case(Icon::Expand):
            p.poly({{0.12f, 0.35f}, {0.12f, 0.12f}, {0.35f, 0.12f}}, PathEnd::Open);
            p.poly({{0.65f, 0.12f}, {0.88f, 0.12f}, {0.88f, 0.35f}}, PathEnd::Open);
            p.poly({{0.88f, 0.65f}, {0.88f, 0.88f}, {0.65f, 0.88f}}, PathEnd::Open);
            p.poly({{0.35f, 0.88f}, {0.12f, 0.88f}, {0.12f, 0.65f}}, PathEnd::Open);
            break;
        case icon_case(Icon::Trash):
            p.line(0.15f, 0.25f, 0.85f, 0.25f);
            p.poly({{0.25f, 0.25f}, {0.3f, 0.9f}, {0.7f, 0.9f}, {0.75f, 0.25f}}, PathEnd::Open);
            p.poly({{0.4f, 0.25f}, {0.42f, 0.12f}, {0.58f, 0.12f}, {0.6f, 0.25f}}, PathEnd::Open);
            break;
        case icon_case(Icon::Flag):
            p.line(0.25f, 0.9f, 0.25f, 0.1f);
            p.fill({{0.25f, 0.12f}, {0.85f, 0.12f}, {0.7f, 0.32f}, {0.85f, 0.52f}, {0.25f, 0.52f}});
            break;
        case icon_case(Icon::Pin):
            p.circle(0.5f, 0.32f, 0.2f);
            p.line(0.5f, 0.52f, 0.5f, 0.92f);
            break;
        case icon_case(Icon::Play):
            p.fill({{0.25f, 0.12f}, {0.85f, 0.5f}, {0.25f, 0.88f}});
            break;  // Play
        case icon_case(Icon::Pause):
            p.fill_rect(0.22f, 0.15f, 0.42f, 0.85f, 1);
            p.fill_rect(0.58f, 0.15f, 0.78f, 0.85f, 1);
            break;
        case icon_case(Icon::Stop):
            p.fill_rect(0.2f, 0.2f, 0.8f, 0.8f, 2);
            break;  // Stop
        case icon_case(Icon::Record):
            p.disc(0.5f, 0.5f, 0.36f, shell::k_record_disc);
            break;  // Record
        case icon_case(Icon::Microphone):
            p.rect(0.36f, 0.08f, 0.64f, 0.6f, 0.14f * w);
            p.points(p.arc_at(0.5f, 0.48f, 0.24f, 0, 180));
            p.line(0.5f, 0.72f, 0.5f, 0.9f);
            break;
        case icon_case(Icon::SystemAudio):
            p.poly({{0.12f, 0.38f},
                    {0.28f, 0.38f},
                    {0.45f, 0.2f},
                    {0.45f, 0.8f},
                    {0.28f, 0.62f},
                    {0.12f, 0.62f}},
                   PathEnd::Closed);
            p.points(p.arc_at(0.55f, 0.5f, 0.2f, -50, 50));
            p.points(p.arc_at(0.55f, 0.5f, 0.34f, -50, 50));
            break;
        case icon_case(Icon::Webcam):
            p.circle(0.5f, 0.42f, 0.3f);
            p.circle(0.5f, 0.42f, 0.1f);
            p.line(0.5f, 0.72f, 0.5f, 0.9f);
            p.line(0.3f, 0.9f, 0.7f, 0.9f);
            break;
        case icon_case(Icon::Cursor):
            pointer_outline(p);
            break;  // Cursor
        case icon_case(Icon::Timer):
            p.circle(0.5f, 0.55f, 0.35f);
            p.line(0.5f, 0.55f, 0.5f, 0.35f);
            p.line(0.4f, 0.08f, 0.6f, 0.08f);
            break;
        case icon_case(Icon::Sun):
            sun(p, 0.18f);
            break;  // Sun
        case icon_case(Icon::Plus):
            p.line(0.5f, 0.15f, 0.5f, 0.85f);
            p.line(0.15f, 0.5f, 0.85f, 0.5f);
            break;
        case icon_case(Icon::Close):
            p.line(0.2f, 0.2f, 0.8f, 0.8f);
            p.line(0.8f, 0.2f, 0.2f, 0.8f);
            break;
        case icon_case(Icon::Check):
            p.poly({{0.15f, 0.52f}, {0.4f, 0.78f}, {0.85f, 0.22f}}, PathEnd::Open);
            break;  // Check
        case icon_case(Icon::Folder):
            p.poly({{0.1f, 0.25f},
                    {0.4f, 0.25f},
                    {0.48f, 0.34f},
                    {0.9f, 0.34f},
                    {0.9f, 0.8f},
                    {0.1f, 0.8f}},
                   PathEnd::Closed);
            break;
        case icon_case(Icon::Panorama):
            p.poly({{0.08f, 0.25f},
                    {0.5f, 0.32f},
                    {0.92f, 0.25f},
                    {0.92f, 0.75f},
                    {0.5f, 0.68f},
                    {0.08f, 0.75f}},
                   PathEnd::Closed);
            break;
        case icon_case(Icon::TextLines):
            p.line(0.15f, 0.25f, 0.85f, 0.25f);
            p.line(0.15f, 0.45f, 0.85f, 0.45f);
            p.line(0.15f, 0.65f, 0.85f, 0.65f);
            p.line(0.15f, 0.85f, 0.55f, 0.85f);
            break;
        case icon_case(Icon::More):
            p.disc(0.25f, 0.5f, 0.07f);
            p.disc(0.5f, 0.5f, 0.07f);
            p.disc(0.75f, 0.5f, 0.07f);
            break;
        case icon_case(Icon::Restart):
            p.points(p.arc_at(0.5f, 0.5f, 0.32f, -60, 240));
            p.fill({{0.56f, 0.3f}, {0.66f, 0.08f}, {0.8f, 0.28f}});
            break;
        case icon_case(Icon::Scissors):
            scissors(p);
            break;  // Scissors
        case icon_case(Icon::Gif):
            p.rect(0.06f, 0.22f, 0.94f, 0.78f, 0);
            p.glyph("GIF", 0.5f, 0.5f, 0.32f);
            break;
        case icon_case(Icon::Tag):
            p.poly({{0.1f, 0.2f}, {0.6f, 0.2f}, {0.9f, 0.5f}, {0.6f, 0.8f}, {0.1f, 0.8f}},
                   PathEnd::Closed);
            p.disc(0.28f, 0.5f, 0.06f);
            break;
        default:
            break;  // not an icon
    }
}

// [SECTION] Icon button

frame::Response icon_button(Icon icon, ButtonLook look, std::string_view tooltip, float size) {
    const bool dark = shell::current().dark;
    frame::Response r;
    ImGui::PushID(static_cast<int>(icon));
    r.clicked = ImGui::InvisibleButton("##icon", ImVec2(size, size));
    ImGui::PopID();
    r.hovered = ImGui::IsItemHovered();
    r.held = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    r.rect = core::Rect::from_edges(min.x, min.y, max.x, max.y);

    const shell::UiPalette p = shell::ui_palette(dark);
    Color32 icon_color = p.entry(shell::k_palette_icon);
    std::optional<Color32> background;
    if (look == ButtonLook::Selected) {
        background = p.entry(shell::k_palette_selected);
        icon_color = shell::k_chosen_icon.in(dark);
    } else if (r.hovered) {
        background = p.entry(shell::k_palette_hover);
    }
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (background) list->AddRectFilled(min, max, shell::to_imgui(*background), 6.0f);
    DrawListPainter painter(list);
    const float inset = 0.2f * size;
    paint(painter, min.x + inset, min.y + inset, size - 2 * inset, size - 2 * inset, icon,
          icon_color);
    if (!tooltip.empty() && r.hovered) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(tooltip.data(), tooltip.data() + tooltip.size());
        ImGui::EndTooltip();
    }
    frame::note_item(
        tooltip.empty() ? fmt::format("icon {}", static_cast<int>(icon)) : std::string(tooltip),
        min, max, r.hovered, r.clicked);
    return r;
}

}  // namespace qy::app::shell
