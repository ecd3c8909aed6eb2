/*
 * Builds a document from a template id, a list of pictures and a title. build() looks the id up,
 * drops surplus pictures and has one layout function work out the objects and the canvas size
 * together; the canvas is made afterwards and the objects are added in the layout's order. The
 * layouts move the pixels out of the shared picture list, so a picture's size must be read before
 * it is handed to slot(). Positions are canvas pixels, with the content starting 48 from the left.
 */
#include "core/export/templates.hpp"

#include "core/basics/numeric.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace qy::core::templates {

namespace {

// [SECTION] Colours and recipes

constexpr Color k_canvas{0xF5, 0xF7, 0xFA, 255};
constexpr Color k_ink{0x22, 0x26, 0x2E, 255};
constexpr Color k_frame{0xD5, 0xDA, 0xE1, 255};
constexpr Color k_accent{0x1F, 0x7A, 0xEB, 255};
constexpr Color k_do{0x2E, 0xB8, 0x4F, 255};
constexpr Color k_dont{0xEF, 0x3B, 0x2D, 255};
constexpr Color k_before{0x6B, 0x72, 0x80, 255};
constexpr Color k_shadow{0, 0, 0, 0x3C};
constexpr Color k_tip_fill{0xFF, 0xF4, 0xB3, 255};
constexpr Color k_tip_outline{0xE5, 0xC2, 0x00, 255};
constexpr Color k_white{255, 255, 255, 255};

Object title_text(std::string_view title, float width, HAlign align) {
    return text(Rect{48, 48, width, 50}, std::string(title), Weight::Bold, k_ink, 34, align);
}

// Scale and centring of a w × h picture in a bw × bh box: never enlarged;
// a zero side counts as 1 for the scale.
Rect fit(const RgbaImage& picture, float x, float y, float bw, float bh) {
    const float w = static_cast<float>(picture.width()), h = static_cast<float>(picture.height());
    // The tighter side decides: an 840 × 300 picture in a 420 × 300 box at (48, 128) gets scale
    // 0.5, so it becomes 420 × 150 and starts at y = 203, with 75 free above and below.
    const float s = std::min({bw / std::max(w, 1.0f), bh / std::max(h, 1.0f), 1.0f});
    return Rect{x + (bw - w * s) / 2, y + (bh - h * s) / 2, w * s, h * s};
}

Object slot(RgbaImage picture, const Rect& frame) {
    ImageObj image;
    image.rect = frame;
    image.image = ImageRef::make(std::move(picture));
    image.role = ImageRole::TemplateSlot;
    image.border = Stroke{k_frame, 1, DashStyle::Solid};
    image.corner_radius = 6;
    Object o;
    o.kind = std::move(image);
    o.shadow = Shadow{k_shadow, 0, 3, 10};
    return o;
}

Object badge(Point center, std::uint32_t value) {
    StepObj step;
    step.center = center;
    step.size = 38;
    step.value = value;
    step.sequence = StepSequence::Numbers;
    step.shape = StepShape::Circle;
    step.fill = Paint{SolidPaint{k_accent}};
    step.text_color = k_white;
    Object o;
    o.kind = std::move(step);
    return o;
}

// A label: bold white text on a rounded fill of `color`.
Object label(const Rect& frame, std::string_view words, Color color) {
    Object o = text(frame, std::string(words), Weight::Bold, k_white, 24, HAlign::Center);
    // Holds because text() puts a TextObj in kind; its plain padding, corners and background are
    // replaced here.
    auto& t = std::get<TextObj>(o.kind);
    t.background = Paint{SolidPaint{color}};
    t.padding = 4;
    t.corner_radius = 6;
    return o;
}

// What each layout gives: its objects in creation order and the canvas size.
struct Layout {
    std::vector<Object> objects;
    // May be fractional, as scaled pictures add to them; canvas_side() rounds up later.
    float width = 0, height = 0;
};

// [SECTION] Layouts

Layout grid(std::vector<RgbaImage>& pictures, std::string_view title) {
    const std::size_t n = pictures.size();
    std::size_t cols = 1;
    while (cols * cols < n) ++cols;  // ceil(sqrt(n)), exact for whole numbers
    // Rounds up so a partly filled last row counts: 5 pictures give 3 columns and 2 rows. At least
    // one picture is required, which build() ensures; with none, rows - 1 below would wrap around.
    const std::size_t rows = (n + cols - 1) / cols;
    Layout l;
    // Columns are 420 wide with gaps of 32, between margins of 48. A row is 350 high, with 128
    // above the first and 38 below the last. For 5 pictures this gives 1420 × 898.
    l.width = static_cast<float>(cols - 1) * 32 + static_cast<float>(cols) * 420 + 96;
    l.height = static_cast<float>(rows - 1) * 32 + static_cast<float>(rows) * 350 + 166;
    l.objects.push_back(title_text(title, l.width - 96, HAlign::Left));
    for (std::size_t i = 0; i < n; ++i) {
        // The steps of 452 and 382 are the cell sizes plus the gap of 32, so they must change with
        // the width and height above. Picture 5 (i = 4) lands in column 1, row 1, at (500, 510).
        const float x = 48 + static_cast<float>(i % cols) * 452;
        const float y = 128 + static_cast<float>(i / cols) * 382;
        // Kept apart from the slot() call: as arguments of one call, the move could happen before
        // the picture is measured.
        const Rect frame = fit(pictures[i], x, y, 420, 300);
        l.objects.push_back(slot(std::move(pictures[i]), frame));
        l.objects.push_back(text(Rect{x, y + 308, 420, 36}, fmt::format("Caption {}", i + 1),
                                 Weight::Regular, k_ink, 17, HAlign::Center));
    }
    return l;
}

// The two captions a pair of pictures gets.
enum class Pair : std::uint8_t { BeforeAfter, DoDont };

Layout side_by_side(std::vector<RgbaImage>& pictures, std::string_view title, Pair pair) {
    const bool do_dont = pair == Pair::DoDont;
    Layout l;
    // Fixed for two columns: 48 + 520 + 48 + 520 + 48. One picture leaves the right column empty,
    // and a third would start at x = 1184, outside the canvas, so the template's max_images has to
    // respect this.
    l.width = 1184;
    l.height = 636;
    l.objects.push_back(title_text(title, 1088, HAlign::Center));
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        const float x = 48 + 568 * static_cast<float>(k);
        const bool first = k == 0;
        if (do_dont)
            l.objects.push_back(
                label(Rect{x, 128, 520, 40}, first ? "Do" : "Don't", first ? k_do : k_dont));
        else
            l.objects.push_back(label(Rect{x, 128, 520, 40}, first ? "Before" : "After",
                                      first ? k_before : k_accent));
        const Rect frame = fit(pictures[k], x, 184, 520, 400);
        l.objects.push_back(slot(std::move(pictures[k]), frame));
        if (!do_dont) continue;
        StampObj stamp;
        // Placed by the column's 520 × 400 box, 8 in from its top right corner, whatever size the
        // picture was fitted to: the first stamp ends at 560 in a column ending at 568.
        stamp.rect = Rect{512 + 568 * static_cast<float>(k), 192, 48, 48};
        stamp.source = BuiltinStamp{first ? "check" : "cross"};
        Object o;
        o.kind = std::move(stamp);
        l.objects.push_back(std::move(o));
    }
    return l;
}

Layout steps(std::vector<RgbaImage>& pictures, std::string_view title) {
    std::uint32_t widest = 0;
    for (const RgbaImage& p : pictures) widest = std::max(widest, p.width());
    // The column follows the widest picture within limits: 2000 pixels give 1100, while tiny
    // pictures still leave 300 for the headings.
    const float m = std::clamp(static_cast<float>(widest), 300.0f, 1100.0f);
    Layout l;
    l.width = m + 156;
    l.objects.push_back(title_text(title, m + 60, HAlign::Left));
    // Running top edge of the next step, advanced by the heading row and then by the scaled
    // picture and its gap.
    float y = 118;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const auto k = static_cast<std::uint32_t>(i + 1);
        // With a size of 38, half of it is 19, which puts the badge's left edge at the margin of
        // 48 and its top at y.
        l.objects.push_back(badge(Point{67, y + 19}, k));
        l.objects.push_back(text(Rect{98, y + 2, m, 36}, fmt::format("Describe step {}", k),
                                 Weight::Bold, k_ink, 20, HAlign::Left));
        y += 50;
        const float w = static_cast<float>(pictures[i].width());
        const float h = static_cast<float>(pictures[i].height());
        // Only the width limits the scale; a tall picture makes the canvas longer instead.
        const float s = std::min(m / std::max(w, 1.0f), 1.0f);
        l.objects.push_back(slot(std::move(pictures[i]), Rect{98, y, w * s, h * s}));
        y += h * s + 40;
    }
    // Adds to the gap of 40 left by the last step, so 68 stay free below. One 800 × 600 picture
    // starts at 168 and ends at 768, y becomes 808 and the height 836.
    l.height = y + 28;
    return l;
}

Layout process(std::vector<RgbaImage>& pictures, std::string_view title) {
    const std::size_t n = pictures.size();
    Layout l;
    // Needs n of at least 1, since n - 1 is unsigned. Three pictures give 140 + 1140 + 96 = 1376,
    // and the step of 450 below is the column of 380 plus the gap of 70.
    l.width = static_cast<float>(n - 1) * 70 + static_cast<float>(n) * 380 + 96;
    l.height = 556;
    l.objects.push_back(title_text(title, l.width - 96, HAlign::Center));
    for (std::size_t i = 0; i < n; ++i) {
        const auto k = static_cast<std::uint32_t>(i + 1);
        const float x = 48 + static_cast<float>(i) * 450;
        const Rect frame = fit(pictures[i], x, 128, 380, 320);
        l.objects.push_back(slot(std::move(pictures[i]), frame));
        l.objects.push_back(badge(Point{x + 10, 138}, k));
        l.objects.push_back(text(Rect{x, 460, 380, 40}, fmt::format("Step {}", k), Weight::Regular,
                                 k_ink, 18, HAlign::Center));
        // Arrows stand between columns, so the last picture gets none. The others span the gap of
        // 70 with 10 free at both ends, at y = 288, the middle of the picture box (128 + 160).
        if (i + 1 == n) continue;
        ArrowObj arrow;
        arrow.start = Point{x + 390, 288};
        arrow.end = Point{x + 440, 288};
        arrow.stroke = Stroke{k_accent, 6, DashStyle::Solid};
        arrow.start_head = ArrowHead::None;
        arrow.end_head = ArrowHead::Arrow;
        arrow.head_scale = 2.5f;
        arrow.style = LineStyle::Uniform;
        Object o;
        o.kind = std::move(arrow);
        l.objects.push_back(std::move(o));
    }
    return l;
}

Layout quick_tip(std::vector<RgbaImage>& pictures, std::string_view title) {
    // A reference, so the later move takes the pixels from the list; front() relies on build()
    // having refused an empty one.
    RgbaImage& picture = pictures.front();
    const float w = static_cast<float>(picture.width()), h = static_cast<float>(picture.height());
    const float cw = std::clamp(w, 400.0f, 1200.0f);
    Layout l;
    l.width = cw + 96;
    l.objects.push_back(title_text(title, cw, HAlign::Left));
    const float s = std::min(cw / std::max(w, 1.0f), 1.0f);
    // Centred in a box as tall as the unscaled picture.
    const Rect frame{48 + (cw - w * s) / 2, 118 + (h - h * s) / 2, w * s, h * s};
    // The tip hangs from the scaled picture's edge, not from the box. A 2400 × 1000 picture is
    // halved to 1200 × 500 and starts at 118 + 250 = 368, so bottom is 868 and the canvas height
    // 1056.
    const float bottom = frame.y + frame.h;
    l.objects.push_back(slot(std::move(picture), frame));
    CalloutObj tip;
    tip.shape = CalloutShape::RoundedRectangle;
    tip.rect = Rect{48, bottom + 30, cw, 100};
    tip.tail_width = 0.3f;
    tip.text = "Tip: describe the most important takeaway here.";
    tip.text_style.font = FontSpec{"Inter", 20, false, false, false, false};
    tip.text_style.color = k_ink;
    tip.text_style.align = HAlign::Left;
    tip.text_style.valign = VAlign::Middle;
    tip.text_style.line_spacing = 1.0f;
    tip.fill = Paint{SolidPaint{k_tip_fill}};
    tip.stroke = Stroke{k_tip_outline, 2, DashStyle::Solid};
    tip.padding = 16;
    tip.corner_radius = 10;
    Object o;
    o.kind = std::move(tip);
    l.objects.push_back(std::move(o));
    // Covers the gap of 30, the tip's 100 and 58 free below it.
    l.height = bottom + 188;
    return l;
}

// A canvas side: the next whole number, saturated, and at least 1.
std::uint32_t canvas_side(float v) {
    return std::max<std::uint32_t>(saturate_ceil<std::uint32_t>(v), 1);
}

}  // namespace

// Exact, case-sensitive match; the result points into k_templates, or is null for an unknown id.
const Template* find(std::string_view id) {
    for (const Template& t : k_templates)
        if (t.id == id) return &t;
    return nullptr;
}

// Shared base for titles, captions and labels, also used by the step guides. Callers wanting a
// background or other padding change the TextObj inside the returned object.
Object text(const Rect& frame, std::string words, Weight weight, Color color, float size,
            HAlign align) {
    TextObj t;
    t.rect = frame;
    t.text = std::move(words);
    t.style.font = FontSpec{"Inter", size, weight == Weight::Bold, false, false, false};
    t.style.color = color;
    t.style.align = align;
    t.style.valign = VAlign::Top;
    t.style.outline.reset();
    t.style.line_spacing = 1.0f;
    t.padding = 4;
    t.corner_radius = 0;
    t.auto_height = true;
    Object o;
    o.kind = std::move(t);
    return o;
}

Result<std::optional<Document>> build(std::string_view id, std::vector<RgbaImage> pictures,
                                      std::string_view title) {
    const Template* t = find(id);
    // An unknown id or an empty list is an empty result, not an error. This check also protects
    // the layouts, which count on a first picture.
    if (!t || pictures.empty()) return std::optional<Document>{};
    // Surplus pictures are dropped from the end; the test keeps resize from adding blank ones.
    if (pictures.size() > t->max_images) pictures.resize(t->max_images);

    // The last branch takes whatever id is not named before it, so a new entry in k_templates
    // needs its own branch or it is laid out as a quick tip.
    Layout l;
    if (t->id == "grid")
        l = grid(pictures, title);
    else if (t->id == "before-after")
        l = side_by_side(pictures, title, Pair::BeforeAfter);
    else if (t->id == "do-dont")
        l = side_by_side(pictures, title, Pair::DoDont);
    else if (t->id == "steps-vertical")
        l = steps(pictures, title);
    else if (t->id == "process-horizontal")
        l = process(pictures, title);
    else
        l = quick_tip(pictures, title);

    // Rounding up keeps a fractional edge on the canvas: a height of 836.4 becomes 837.
    const std::uint32_t w = canvas_side(l.width), h = canvas_side(l.height);
    RgbaImage canvas =
        QY_TRY_CTX(RgbaImage::create(w, h), "making a {} × {} template canvas", w, h);
    canvas.fill(Rgba8{k_canvas.r, k_canvas.g, k_canvas.b, k_canvas.a});
    Document doc = Document::create(std::move(canvas));
    doc.canvas_color = k_canvas;
    doc.meta.capture_type = CaptureType::Template;
    doc.meta.window_title = std::string(title);
    for (Object& o : l.objects) doc.add_object(std::move(o));
    return std::optional<Document>(std::move(doc));
}

}  // namespace qy::core::templates
