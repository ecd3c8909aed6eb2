#pragma once
// The panoramic capture window: beside the region, it lets the user pick the
// direction, starts the panoramic session, shows the captured length and a
// live preview while the user scrolls by hand, and answers with the saved
// picture, Cancelled or an error.

#include "app/capture/helper/helper.hpp"
#include "core/basics/error.hpp"

#include <memory>
#include <string>

namespace qy::app::capture_ui::helper {

Result<void> run_panoramic(const core::IRect& region, const std::string& output, std::shared_ptr<ResultSlot> result);

HelperResponse serve_panoramic(const core::IRect& region, const std::string& output);

}  // namespace qy::app::capture_ui::helper
