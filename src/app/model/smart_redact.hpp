#pragma once
// Smart Redact without drawing: the dialog's rows from the recognised lines
// of one image, and what its Redact button does to that image.

#include "app/vocabulary/dialog.hpp"
#include "core/basics/pixels.hpp"
#include "ocr/text_line.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qy::app::model {
class Tabs;
}

namespace qy::app::model::smart_redact {

namespace dialog = vocabulary::dialog;

// The dialog over the findings of the image of `tab`, whose lines were read
// from `picture`: one chosen row per finding, in the order found. A row
// covers the finding's box grown by max(0.2·h, 2) left and right and
// max(0.12·h, 1) above and below, and the same around the ink of its words
// (a recognised box can end short of a glyph), cut to the image.
dialog::SmartRedact dialog_for(vocabulary::TabId tab, std::span<const ocr::TextLine> lines,
                               const core::RgbaImage& picture);

// Redact: one undo step "Smart Redact" on the searched image (whichever tab
// is active), a blur object over each chosen row, 3 px larger on every
// side. The step is taken even when no row is chosen. Returns the toast to
// show when the searched image is no longer open (nothing changes then).
std::optional<std::string> apply(Tabs& tabs, const dialog::SmartRedact& d);

}  // namespace qy::app::model::smart_redact
