// Smart Redact's rows and its Redact, on the image that was searched.

#include "app/model/smart_redact.hpp"

#include "app/model/tabs.hpp"
#include "core/basics/numeric.hpp"
#include "core/model/edit.hpp"
#include "ocr/findings.hpp"

#include <algorithm>

namespace qy::app::model::smart_redact {

namespace {

// A finding's box with a margin, so the edges of the glyphs are covered too.
core::Rect grown_within(const core::Rect& b, float width, float height) {
    const float dx = std::max(0.2f * b.h, 2.0f), dy = std::max(0.12f * b.h, 1.0f);
    const float x0 = clamp_nan(b.x - dx, 0.0f, width), x1 = clamp_nan(b.x + b.w + dx, 0.0f, width);
    const float y0 = clamp_nan(b.y - dy, 0.0f, height),
                y1 = clamp_nan(b.y + b.h + dy, 0.0f, height);
    return core::Rect{x0, y0, x1 - x0, y1 - y0};
}

core::BlurMode mode_of(const dialog::SmartRedact& d) {
    switch (d.style) {
        case dialog::RedactStyle::Pixelate:
            return core::BlurMode::Pixelate{};
        case dialog::RedactStyle::Blur:
            return core::BlurMode::Gaussian{};
        case dialog::RedactStyle::Solid:
            return core::BlurMode::Solid{d.color};
    }
    return core::BlurMode::Pixelate{};
}

}  // namespace

dialog::SmartRedact dialog_for(vocabulary::TabId tab, std::span<const ocr::TextLine> lines,
                               const core::RgbaImage& picture) {
    dialog::SmartRedact d;
    d.tab = tab;
    const auto width = static_cast<float>(picture.width()), height = static_cast<float>(picture.height());
    for (ocr::Finding& f : ocr::find_sensitive(lines, ocr::smart_redact_categories())) {
        // The words' own box is kept in the cover, so reaching the ink only
        // ever adds to it.
        const core::Rect ink = ocr::reach_ink(picture, lines[f.line], f.bbox);
        d.rows.push_back(dialog::RedactRow{
            std::string(ocr::sensitive_label(f.category)), std::move(f.text),
            grown_within(f.bbox, width, height).united(grown_within(ink, width, height)), true,
            ink});
    }
    return d;
}

std::optional<std::string> apply(Tabs& tabs, const dialog::SmartRedact& d) {
    EditorDoc* image = tabs.find_image(d.tab);
    if (!image) return std::string("The searched image is no longer open, so nothing was redacted");
    // A text being typed there is kept as its own step first.
    image->commit_text_edit();
    const core::BlurMode mode = mode_of(d);
    core::edit(image->document, "Smart Redact", [&](core::Document& doc) {
        for (const dialog::RedactRow& row : d.rows) {
            if (!row.chosen) continue;
            core::BlurObj blur;
            blur.rect = {row.rect.x - 3, row.rect.y - 3, row.rect.w + 6, row.rect.h + 6};
            blur.shape = core::RegionShape::RoundedRectangle;
            blur.mode = mode;
            blur.intensity = 45;
            blur.smart = true;
            core::Object o;
            o.kind = std::move(blur);
            (void)doc.add_object(std::move(o));
        }
    });
    return std::nullopt;
}

}  // namespace qy::app::model::smart_redact
