#pragma once
// Step-capture documents: each screenshot of a step capture becomes an
// editable document with the click ringed, a numbered badge beside it and,
// when the step has a title, a dark label beside the badge.

#include "core/model/geom.hpp"
#include "core/model/image_ref.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace qy::core {
class Document;
}

namespace qy::core::templates {

struct StepItem {
    ImageRef screenshot;
    Point click;        // in the screenshot's pixels
    std::string title;  // possibly empty: no label
};

// One document per item, in order: capture type step_capture, window title
// "{label} — Step {n}", and the marker, badge and label as separate objects
// at fixed offsets from the click, never clamped to the canvas.
std::vector<Document> step_guide(const std::vector<StepItem>& items, std::string_view label);

}  // namespace qy::core::templates
