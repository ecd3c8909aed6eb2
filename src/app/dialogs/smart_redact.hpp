#pragma once
// The Smart Redact dialog: the sensitive items found in an image, each to
// tick, the way to cover them, and Redact.

#include "app/dialogs/body.hpp"
#include "app/vocabulary/dialog.hpp"

namespace qy::app::dialogs {

void smart_redact(const Body& b, vocabulary::dialog::SmartRedact& d);

}  // namespace qy::app::dialogs
