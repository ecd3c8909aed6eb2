// Pictures of the image operations: the four cut-out seams, and a capture
// with annotations before and after a quarter and an odd turn.

#include "core/model/document.hpp"
#include "core/imageops/combine.hpp"
#include "core/imageops/cut_out.hpp"
#include "core/imageops/geometry.hpp"
#include "core/render/render.hpp"
#include "gallery.hpp"

namespace {

using namespace qy::core;
namespace io = qy::core::imageops;

// Stripes and a grid, so a seam and a turn are easy to follow by eye.
RgbaImage pattern(std::uint32_t w, std::uint32_t h) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Grid lines fall on every twentieth column and row. The colour ramps stay within a
            // byte for widths up to 408 and heights up to 402: at x = 407 red is 120 + 135 = 255,
            // and one step further would wrap.
            const bool grid = x % 20 == 0 || y % 20 == 0;
            img.set_pixel(x, y,
                          grid ? Rgba8{40, 40, 40, 255}
                               : Rgba8{static_cast<std::uint8_t>(120 + x / 3),
                                       static_cast<std::uint8_t>(200 - y / 2), 230, 255});
        }
    return img;
}

// Builds a new document on each call, so each turn below starts from the same unturned state. The
// callout's tail tip at (200, 130) lies well outside its box, which ends at (120, 60), so a turn
// that moved the box but not the tail would be obvious.
Document annotated() {
    Document doc = Document::create(pattern(240, 160));
    CalloutObj c;
    c.rect = {30, 20, 90, 40};
    c.tails = {{200, 130}};
    c.text = "turn me";
    c.fill = SolidPaint{Color{255, 230, 120, 255}};
    c.stroke = Stroke{Color{200, 60, 20, 255}, 3, DashStyle::Solid};
    Object o;
    o.kind = c;
    doc.add_object(o);
    BlurObj b;
    b.rect = {150, 30, 60, 40};
    b.mode = PixelateBlur{};
    b.intensity = 60;
    Object ob;
    ob.kind = b;
    doc.add_object(ob);
    return doc;
}

}  // namespace

QY_GALLERY(imageops_cut_out_seams) {
    std::vector<RgbaImage> strips;
    for (CutStyle s : {CutStyle::Straight, CutStyle::Sawtooth, CutStyle::Wave, CutStyle::Torn}) {
        // cut_out changes the document it is given, so each style needs its own, and the result is
        // read back from the document's base image.
        Document doc = Document::create(pattern(200, 120));
        doc.canvas_color = Color{255, 255, 255, 255};
        io::cut_out(doc, CutOrientation::Horizontal, s, 40, 70);
        strips.push_back(doc.base.image());
    }
    return io::combine_images(strips, false, 10, Color{0, 0, 0, 255});
}

QY_GALLERY(imageops_turns) {
    std::vector<RgbaImage> pics;
    Document doc = annotated();
    // The untouched document comes first as the reference for the two turns.
    pics.push_back(render::flatten(doc));
    Document quarter = annotated();
    io::rotate90(quarter, io::QuarterTurn::Clockwise);
    pics.push_back(render::flatten(quarter));
    Document odd = annotated();
    io::rotate_arbitrary(odd, Color{0, 0, 0, 0}, 25.0f);
    pics.push_back(render::flatten(odd));
    return io::combine_images(pics, false, 10, Color{90, 90, 90, 255});
}
