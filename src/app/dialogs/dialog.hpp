#pragma once
// Drawing the model's current dialog.

#include "app/vocabulary/action.hpp"

#include <vector>

namespace qy::app::frame {
class Context;
}
namespace qy::app::model {
class AppModel;
}

namespace qy::app::dialogs {

// Draws the current dialog as a modal ("qy-modal"); puts it back only when
// it is still open and no other dialog was set while it was drawn.
void show_dialog(model::AppModel& app, frame::Context& context,
                 std::vector<vocabulary::Action>& actions);

}  // namespace qy::app::dialogs
