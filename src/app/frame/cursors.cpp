// Pointer cursors. GLFW 3.3 offers arrow, I-beam, crosshair, hand and the
// two straight resize arrows; the rest are drawn here with cairo as black
// shapes with a white rim so they show on any background.

#include "app/frame/window.hpp"

#include "core/basics/pixels.hpp"
#include "core/basics/raster.hpp"

#include <GLFW/glfw3.h>
#include <cairo.h>

#include <array>
#include <cmath>

namespace qy::app::frame {
namespace {

// Hands out one GLFW cursor per shape, made on first request and kept in a static cache until
// destroy_cursors empties it. cursor_for maps a shape to a GLFW standard cursor, to null, or to
// draw, which paints it with cairo in a square pixmap of this side length and converts that to the
// RGBA that GLFW takes. The path helpers only add outlines in pixmap coordinates, and the rimmed
// helpers paint and clear the path. GLFW's cursor calls belong to the main thread, and the cache
// has no lock.
constexpr int k_size = 24;

// Both arrays are indexed by the shape's numeric value, so None has to stay the highest
// enumerator. A null in `made` can be a valid answer (Default) or a failure, hence the separate
// `tried` flags.
struct Cursors {
    std::array<GLFWcursor*, static_cast<std::size_t>(CursorShape::None) + 1> made{};
    std::array<bool, static_cast<std::size_t>(CursorShape::None) + 1> tried{};
};

Cursors& cursors() {
    static Cursors c;
    return c;
}

// Strokes the current path twice, wide white under narrow black.
void rimmed_stroke(cairo_t* cr, double width) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // The extra 2.5 leaves 1.25 of white on each side: width 1.6 gives a 4.1 white line under a
    // 1.6 black one.
    cairo_set_line_width(cr, width + 2.5);
    cairo_stroke_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
}

void rimmed_fill(cairo_t* cr) {
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2.5);
    // The stroke is centred on the outline, so the black fill covers its inner half and 1.25 of
    // white remains outside.
    cairo_stroke_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);
}

// A line from a to b with arrow heads at both ends.
void double_arrow(cairo_t* cr, double ax, double ay, double bx, double by) {
    // The ends must differ, as a zero length would divide by zero.
    const double len = std::hypot(bx - ax, by - ay);
    const double ux = (bx - ax) / len, uy = (by - ay) / len;
    const double head = 5;
    cairo_move_to(cr, ax, ay);
    cairo_line_to(cr, bx, by);
    for (int end = 0; end < 2; ++end) {
        const double px = end ? bx : ax, py = end ? by : ay;
        const double dx = end ? -ux : ux, dy = end ? -uy : uy;
        // (dx, dy) points from this end into the line, and each barb is that direction turned 45
        // degrees. From (12, 2.5) to (12, 21.5) the first end gets barbs at (7, 7.5) and (17,
        // 7.5).
        cairo_move_to(cr, px + head * (dx - dy), py + head * (dy + dx));
        cairo_line_to(cr, px, py);
        cairo_line_to(cr, px + head * (dx + dy), py + head * (dy - dx));
    }
}

// The tip lies exactly at (x, y), which Alias relies on for its hotspot.
void pointer_path(cairo_t* cr, double x, double y, double s) {
    const double pts[][2] = {{0, 0}, {0, 14}, {3.5, 10.5}, {6, 16}, {8, 15}, {5.5, 9.7}, {10, 9.7}};
    cairo_move_to(cr, x + pts[0][0] * s, y + pts[0][1] * s);
    for (const auto& p : pts) cairo_line_to(cr, x + p[0] * s, y + p[1] * s);
    cairo_close_path(cr);
}

void hand_path(cairo_t* cr, bool closed) {
    // Palm, then four fingers (short when the hand is closed) and a thumb.
    const double top = closed ? 8 : 3;
    cairo_new_path(cr);
    for (int i = 0; i < 4; ++i) {
        const double x = 6.5 + i * 3.2;
        // The outer fingers start 2 lower: tops are 5, 3, 3, 5 when open and 10, 8, 8, 10 when
        // closed.
        cairo_move_to(cr, x, top + (i == 0 || i == 3 ? 2 : 0));
        cairo_line_to(cr, x, 13);
    }
    cairo_move_to(cr, 5, 12);
    cairo_line_to(cr, 3.5, 10.5);
    rimmed_stroke(cr, 2.6);
    // The palm is painted after the fingers and starts at y = 12, so it covers their lower ends at
    // y = 13.
    cairo_new_path(cr);
    cairo_move_to(cr, 4.5, 12);
    cairo_line_to(cr, 17.5, 12);
    cairo_line_to(cr, 17, 17);
    cairo_curve_to(cr, 16, 20.5, 8, 20.5, 6.5, 17.5);
    cairo_close_path(cr);
    rimmed_fill(cr);
}

GLFWcursor* draw(CursorShape shape) {
    auto pm = core::Pixmap::create(k_size, k_size);
    if (!pm) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        pm->data(), CAIRO_FORMAT_ARGB32, k_size, k_size, static_cast<int>(pm->stride()));
    cairo_t* cr = cairo_create(surface);
    // The hotspot is the centre unless a case moves it.
    int hx = k_size / 2, hy = k_size / 2;
    switch (shape) {
        case CursorShape::Move:
            // Both arrows go into one path and are stroked together, so the white rim of one
            // cannot cut through the black of the other.
            double_arrow(cr, 12, 2.5, 12, 21.5);
            double_arrow(cr, 2.5, 12, 21.5, 12);
            rimmed_stroke(cr, 1.6);
            break;
        case CursorShape::ResizeNwSe:
            double_arrow(cr, 4, 4, 20, 20);
            rimmed_stroke(cr, 1.6);
            break;
        case CursorShape::ResizeNeSw:
            double_arrow(cr, 20, 4, 4, 20);
            rimmed_stroke(cr, 1.6);
            break;
        case CursorShape::Alias:
            pointer_path(cr, 2, 2, 1.0);
            rimmed_fill(cr);
            cairo_new_path(cr);
            // Cairo's y axis points down, so the arc runs from (13, 18) over the top to about
            // (18.2, 14.2), where the triangle below forms its arrow head.
            cairo_arc(cr, 17, 18, 4, M_PI, 1.6 * M_PI);
            rimmed_stroke(cr, 1.5);
            cairo_move_to(cr, 18, 12.5);
            cairo_line_to(cr, 21, 14.5);
            cairo_line_to(cr, 18, 16.5);
            cairo_close_path(cr);
            rimmed_fill(cr);
            hx = 2, hy = 2;
            break;
        case CursorShape::Cell:
            cairo_rectangle(cr, 9, 3, 6, 18);
            cairo_rectangle(cr, 3, 9, 18, 6);
            // The winding rule keeps the square where the two bars overlap filled; even-odd would
            // leave a hole there.
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_fill_preserve(cr);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_set_line_width(cr, 1.2);
            cairo_stroke(cr);
            break;
        case CursorShape::NotAllowed:
            cairo_arc(cr, 12, 12, 8, 0, 2 * M_PI);
            // A new subpath, so no line joins the circle to the bar. The bar's ends are 5.7 from
            // the centre on each axis, about 8.06 away, and so meet the circle of radius 8.
            cairo_move_to(cr, 6.3, 17.7);
            cairo_line_to(cr, 17.7, 6.3);
            rimmed_stroke(cr, 2.2);
            break;
        case CursorShape::Grab:
        case CursorShape::Grabbing:
            hand_path(cr, shape == CursorShape::Grabbing);
            break;
        // The system's own cursors; none is drawn here.
        case CursorShape::Default:
        case CursorShape::Text:
        case CursorShape::PointingHand:
        case CursorShape::Crosshair:
        case CursorShape::ResizeHorizontal:
        case CursorShape::ResizeVertical:
        case CursorShape::None:
            break;
    }
    cairo_destroy(cr);
    // Cairo must finish its drawing before the pixmap's memory is read directly, and the surface
    // must go before the pixmap it borrows.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    auto rgba = core::raster::pixmap_to_rgba(*pm);
    if (!rgba) return nullptr;
    // GLFW copies the image while creating the cursor, so the pixels need not outlive this call.
    GLFWimage img{k_size, k_size, rgba->data()};
    return glfwCreateCursor(&img, hx, hy);
}

}  // namespace

GLFWcursor* cursor_for(CursorShape shape) {
    Cursors& c = cursors();
    const auto i = static_cast<std::size_t>(shape);
    if (c.tried[i]) return c.made[i];
    // Set before the attempt, so a shape that failed is not tried again on later calls; its null
    // makes glfwSetCursor show the default arrow.
    c.tried[i] = true;
    switch (shape) {
        case CursorShape::Default:
            c.made[i] = nullptr;
            break;  // GLFW's default arrow
        case CursorShape::Text:
            c.made[i] = glfwCreateStandardCursor(GLFW_IBEAM_CURSOR);
            break;
        case CursorShape::PointingHand:
            c.made[i] = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
            break;
        case CursorShape::Crosshair:
            c.made[i] = glfwCreateStandardCursor(GLFW_CROSSHAIR_CURSOR);
            break;
        case CursorShape::ResizeHorizontal:
            c.made[i] = glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR);
            break;
        case CursorShape::ResizeVertical:
            c.made[i] = glfwCreateStandardCursor(GLFW_VRESIZE_CURSOR);
            break;
        case CursorShape::Move:
        case CursorShape::Grab:
        case CursorShape::Grabbing:
        case CursorShape::ResizeNwSe:
        case CursorShape::ResizeNeSw:
        case CursorShape::Alias:
        case CursorShape::Cell:
        case CursorShape::NotAllowed:
            c.made[i] = draw(shape);
            break;
        case CursorShape::None:
            c.made[i] = nullptr;
            break;
    }
    return c.made[i];
}

// Has to run before glfwTerminate, as the Frame destructor does, since the handles end with the
// library.
void destroy_cursors() {
    Cursors& c = cursors();
    for (GLFWcursor*& cur : c.made) {
        if (cur) glfwDestroyCursor(cur);
        cur = nullptr;
    }
    // Lets a later Frame in the same process make its cursors anew.
    c.tried.fill(false);
}

}  // namespace qy::app::frame
