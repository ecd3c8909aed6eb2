#pragma once
// The scrolling capture window: the worker's face. It says the capture is
// running, offers Stop, shows the growing page and passes the worker's
// answer on.

#include "app/capture/helper/helper.hpp"
#include "core/basics/error.hpp"

#include <memory>
#include <string>

namespace qy::app::capture_ui::helper {

Result<void> run_scrolling(const core::IRect& region, const std::string& output, bool horizontal,
                           std::shared_ptr<ResultSlot> result);

HelperResponse serve_scrolling(const core::IRect& region, const std::string& output, bool horizontal);

}  // namespace qy::app::capture_ui::helper
