#pragma once
// Layout templates: six fixed layouts (step sheet, process row, grid,
// before/after, do/don't, quick tip) that arrange pictures on a plain light
// canvas as ordinary annotation objects, so every piece stays editable.
// Geometry is in canvas pixels, origin top left, y down.

#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"
#include "core/model/document.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qy::core::templates {

struct Template {
    std::string_view id;
    std::string_view title;
    std::string_view description;
    // The fewest pictures the dialog offers the template for; build lays
    // out at most max_images and ignores the rest.
    std::size_t min_images = 1;
    std::size_t max_images = 1;
};

// The built-in templates, in the order the dialog lists them.
inline constexpr std::array<Template, 6> k_templates = {{
    {"steps-vertical", "Step by Step", "Numbered steps stacked vertically, each with a caption.", 1,
     12},
    {"process-horizontal", "Process", "Images in a row connected by arrows.", 2, 5},
    {"grid", "Grid", "Images arranged in a grid with captions.", 2, 16},
    {"before-after", "Before & After", "Two images side by side, labelled Before and After.", 2, 2},
    {"do-dont", "Do / Don't", "Compare a correct and an incorrect example.", 2, 2},
    {"quick-tip", "Quick Tip", "One large image with a title and a tip box.", 1, 1},
}};

// The template whose id is exactly `id` (case and all), or null.
const Template* find(std::string_view id);

// A text object in the templates' recipe: "Inter" at `size`, top-aligned,
// padding 4, no background or border, its height kept fitted to the text.
Object text(const Rect& frame, std::string text, Weight weight, Color color, float size,
            HAlign align);

// A new document laying out the first max_images pictures in the template
// `id`, titled `title` (also its window title), capture type template.
// Nothing when no template has that id or no pictures are given; an error
// when the canvas would exceed the pixel budget (a tall step sheet).
Result<std::optional<Document>> build(std::string_view id, std::vector<RgbaImage> pictures,
                                      std::string_view title);

}  // namespace qy::core::templates
