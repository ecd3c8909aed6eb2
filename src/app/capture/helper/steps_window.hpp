#pragma once
// The step capture window: a small window in the top-right corner of the
// primary monitor counts the steps while the session records a picture at
// every click elsewhere, and "■ Finish" saves them as PNG files.

#include "app/capture/helper/helper.hpp"
#include "capture/step_capture.hpp"
#include "capture/types.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qy::app::capture_ui::helper {

// (x + width − 354, y + 48) of the first primary monitor; (1566, 48)
// without one.
core::IPoint steps_position(const std::optional<std::vector<qy::capture::MonitorInfo>>& monitors);
// The window with some margin: clicks there make no step.
qy::core::IRect steps_excluded_area(core::IPoint position);

// Saves every step as "step-{uuid}-{n}.png" in `dir` and answers Steps with
// the ones written. A step that cannot be written is skipped and logged;
// when steps were taken but none was written, the answer is Error "saving
// step: {first error}"; with no steps, Cancelled.
HelperResponse save_steps(std::vector<qy::capture::step_capture::Step> steps, const std::string& dir,
                          const std::function<std::string()>& fresh_id = {});

Result<void> run_steps(const std::string& output_dir, std::shared_ptr<ResultSlot> result);

HelperResponse serve_steps(const std::string& output_dir);

}  // namespace qy::app::capture_ui::helper
