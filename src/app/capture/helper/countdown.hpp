#pragma once
// The countdown before a delayed capture: a small window in the bottom-right
// corner of the primary monitor counts the seconds down and answers Done when
// the time is up, Cancelled when the user cancels.

#include "app/capture/helper/helper.hpp"
#include "capture/types.hpp"
#include "core/basics/error.hpp"

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace qy::app::capture_ui::helper {

// The window's outer position: 24 px in from the right and 72 px up from the
// bottom of the first primary monitor; (1716, 944) without one.
core::IPoint countdown_position(const std::optional<std::vector<qy::capture::MonitorInfo>>& monitors);

// The whole seconds shown with `remaining` seconds left: rounded up, never
// below 0.
std::uint32_t countdown_label(float remaining);

Result<void> run_countdown(std::uint32_t secs, std::shared_ptr<ResultSlot> result);

HelperResponse serve_countdown(std::uint32_t secs);

}  // namespace qy::app::capture_ui::helper
