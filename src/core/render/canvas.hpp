#pragma once
// The drawing layer every renderer uses: vector paths filled and stroked by
// cairo straight into our Pixmap and Mask buffers (through views of at most
// 32767 px a side, so targets of any size work), and our own pixmap-onto-
// pixmap drawing with nearest, bilinear or Catmull-Rom sampling.

#include "core/model/color.hpp"
#include "core/model/geom.hpp"
#include "core/basics/pixels.hpp"

#include <optional>
#include <vector>

namespace qy::core::render {

// A 2D affine map: x' = xx·x + xy·y + x0, y' = yx·x + yy·y + y0 (cairo's
// matrix layout), in double precision.
struct Affine {
    double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;

    static Affine translate(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Turns by `radians`, clockwise on screen for a positive angle (y down).
    static Affine rotate(double radians);
    // Turns by `radians` about (cx, cy).
    static Affine rotate_about(double radians, double cx, double cy);

    // This map followed by `next`.
    Affine then(const Affine& next) const;
    // The inverse; absent when the map is singular or not finite.
    std::optional<Affine> inverted() const;
    bool is_identity() const { return *this == Affine{}; }
    // True for a translation by whole pixels (no scale, turn or fraction).
    bool is_integer_translation() const;

    void apply(double& x, double& y) const {
        const double nx = xx * x + xy * y + x0;
        y = yx * x + yy * y + y0;
        x = nx;
    }
    Point apply(Point p) const {
        double x = p.x, y = p.y;
        apply(x, y);
        return {static_cast<float>(x), static_cast<float>(y)};
    }

    bool operator==(const Affine&) const = default;
};

// A vector path of move, line, quadratic, cubic and close commands, built
// once and then read. A path with no drawing commands draws nothing.
class Path {
public:
    enum class Verb : std::uint8_t { Move, Line, Quad, Cubic, Close };

    void move_to(Point p);
    void line_to(Point p);
    void quad_to(Point c, Point p);
    void cubic_to(Point c1, Point c2, Point p);
    void close();

    void move_to(float x, float y) { move_to({x, y}); }
    void line_to(float x, float y) { line_to({x, y}); }

    // A closed rectangle (normalised) and a closed ellipse inscribed in one.
    void add_rect(const Rect& r);
    void add_ellipse(const Rect& r);
    void append(const Path& other);

    bool empty() const { return m_verbs.empty(); }
    const std::vector<Verb>& verbs() const { return m_verbs; }
    const std::vector<Point>& points() const { return m_points; }
    // The box of every point (control points included); absent when empty.
    std::optional<Rect> bounds() const;
    Path transformed(const Affine& m) const;
    // True when every coordinate is finite.
    bool is_finite() const;

    bool operator==(const Path&) const = default;

private:
    std::vector<Verb> m_verbs;
    std::vector<Point> m_points;
};

enum class LineCap : std::uint8_t { Butt, Round, Square };
enum class LineJoin : std::uint8_t { Miter, Round, Bevel };

// How a path is stroked; the width is in path units (it scales with the
// transform), the dash lengths alternate on / off starting with on.
struct StrokeStyle {
    float width = 1.0f;
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Miter;
    float miter_limit = 4.0f;
    std::vector<float> dash;
    float dash_offset = 0.0f;
};

// How drawn pixels combine with the target's (premultiplied throughout):
// source replaces them in proportion to coverage, source_over blends over
// them, multiply multiplies (cairo's and the usual separable definitions).
enum class Composite : std::uint8_t { Source, SourceOver, Multiply };

enum class Filter : std::uint8_t { Nearest, Bilinear, Bicubic };

// Optional drawing parameters shared by the fills and strokes.
struct DrawOptions {
    Affine transform;  // path coordinates to target pixels
    Composite composite = Composite::SourceOver;
    const Mask* clip = nullptr;  // coverage of the target's size; scales what is drawn
};

// Fills the path (non-zero winding) with the paint into the target. The
// paint's geometry is in path coordinates. Draws nothing for an empty or
// non-finite path, or a clip of the wrong size.
void fill_path(Pixmap& target, const Path& path, const RasterPaint& paint,
               const DrawOptions& options = {});

// Strokes the path; nothing is drawn for a width that is not above 0.
void stroke_path(Pixmap& target, const Path& path, const RasterPaint& paint,
                 const StrokeStyle& stroke, const DrawOptions& options = {});

// Adds the path's anti-aliased non-zero coverage to the mask (the union with
// what the mask already holds); `transform` maps path units to mask pixels.
void fill_mask(Mask& mask, const Path& path, const Affine& transform = {});
// Adds the coverage of the stroked path to the mask.
void stroke_mask(Mask& mask, const Path& path, const StrokeStyle& stroke,
                 const Affine& transform = {});

// A solid paint of a straight-alpha colour.
RasterPaint solid_paint(Color color);

// Draws `source` into `target`, `transform` mapping source pixel coordinates
// to target pixel coordinates. Target pixels are sampled at their centres
// through the inverse map; the source is transparent outside itself.
// Everything drawn is scaled by clamp(opacity, 0, 1) and, with a mask (of
// the target's size), by its coverage. Source composition only touches the
// pixels the source covers. A translation by whole pixels copies exactly
// whatever the filter.
void draw_pixmap(Pixmap& target, const Pixmap& source, const Affine& transform, float opacity,
                 Filter filter, Composite composite = Composite::SourceOver,
                 const Mask* mask = nullptr);

// The Catmull-Rom weights of the four taps around a fraction t in [0, 1).
// Every bicubic sampler that must agree with draw_pixmap to the bit uses
// these.
void catmull_rom_weights(double t, double w[4]);

}  // namespace qy::core::render
