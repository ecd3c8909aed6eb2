// Step-capture documents.

#include "core/export/step_guide.hpp"

#include "core/export/templates.hpp"

#include "core/model/document.hpp"

#include <fmt/format.h>

namespace qy::core::templates {
namespace {

Object object_of(ObjectKind kind) {
    Object object;
    object.kind = std::move(kind);
    return object;
}

// A red ring around the click.
Object click_marker(Point c) {
    ShapeObj ring;
    ring.shape = ShapeKind::Ellipse;
    // Starting half the side of 44 up and left centres the ring: a click at (100, 80) gives 78 to
    // 122 across and 58 to 102 down.
    ring.rect = {c.x - 22, c.y - 22, 44, 44};
    ring.stroke = Stroke{Color{0xEF, 0x3B, 0x2D, 255}, 4.0f, DashStyle::Solid};
    ring.corner_radius = 0;
    Object object = object_of(std::move(ring));
    object.shadow = Shadow{Color{0, 0, 0, 0x6E}, 3, 3, 6};
    return object;
}

// Sits up and to the right of the click: a click at (100, 80) puts the centre at (130, 50).
Object step_badge(Point c, std::uint32_t n) {
    StepObj badge;
    badge.center = {c.x + 30, c.y - 30};
    badge.size = 38;
    badge.value = n;
    badge.sequence = StepSequence::Numbers;
    badge.shape = StepShape::Circle;
    badge.fill = SolidPaint{Color{0x1F, 0x7A, 0xEB, 255}};
    badge.text_color = Color{255, 255, 255, 255};
    return object_of(std::move(badge));
}

// The layout templates' text recipe with the label's dark background,
// padding and corners.
Object title_label(Point c, const std::string& title) {
    // For a click at (100, 80) the box starts at (156, 28), 26 right of the badge's centre, and
    // its middle, 48, lies 2 above that centre. The offsets here and in step_badge belong
    // together.
    Object label = text(Rect{c.x + 56, c.y - 52, 360, 40}, title, Weight::Bold,
                        Color{255, 255, 255, 255}, 18, HAlign::Left);
    // text() stores a TextObj in kind; with another type there, std::get would throw.
    auto& t = std::get<TextObj>(label.kind);
    t.background = SolidPaint{Color{0x22, 0x26, 0x2E, 0xE6}};
    t.padding = 8;
    t.corner_radius = 6;
    return label;
}

}  // namespace

// No items give no documents. The position in the list sets the number, so an item without a title
// still uses one up.
std::vector<Document> step_guide(const std::vector<StepItem>& items, std::string_view label) {
    std::vector<Document> documents;
    documents.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto n = static_cast<std::uint32_t>(i + 1);
        const StepItem& item = items[i];
        Document doc = Document::create(item.screenshot);
        doc.meta.capture_type = CaptureType::StepCapture;
        doc.meta.window_title = fmt::format("{} \u2014 Step {}", label, n);
        doc.add_object(click_marker(item.click));
        doc.add_object(step_badge(item.click, n));
        if (!item.title.empty()) doc.add_object(title_label(item.click, item.title));
        documents.push_back(std::move(doc));
    }
    return documents;
}

}  // namespace qy::core::templates
