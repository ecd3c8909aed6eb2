#pragma once
// Batch Convert's job: image and project files converted into one format on
// a worker, each output created under a name of its own, one summary toast
// at the end.

#include "core/basics/pixels.hpp"
#include "core/model/effect.hpp"
#include "core/model/image_format.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qy::app::model {

class AppModel;

struct BatchInput {
    std::vector<std::string> files;
    core::export_::ImageFormat format = core::export_::ImageFormat::Png;
    // None: next to each input file.
    std::optional<std::string> output_folder = std::nullopt;
    // When not empty, they replace each document's own effects.
    std::vector<core::Effect> effects = {};
    float scale = 1.0f;  // image formats only
    std::uint8_t quality = 90;
};

// Converts every file in order and returns the summary: "Converted {n}
// file(s)", with "; {k} failed: {path}: {error}; …" when some failed. An
// output never replaces a file: it takes the next free "{stem} {n}.{ext}",
// claimed exclusively. Inputs are never modified. Blocks; any thread.
std::string convert_files(const BatchInput& input);

// Shows "Converting {n} files…" as the status and converts on a worker,
// whose summary comes back as a toast. The quality is the settings' JPEG
// quality.
void batch_convert(AppModel& app, BatchInput input);

}  // namespace qy::app::model
