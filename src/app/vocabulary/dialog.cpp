/*
 * Defines the dialog's special members as defaults here, so files that include the header only
 * call them.
 */
#include "app/vocabulary/dialog.hpp"

namespace qy::app::vocabulary {

Dialog::Dialog() = default;
Dialog::Dialog(const Dialog&) = default;
Dialog::Dialog(Dialog&&) noexcept = default;
Dialog& Dialog::operator=(const Dialog&) = default;
Dialog& Dialog::operator=(Dialog&&) noexcept = default;
Dialog::~Dialog() = default;

}  // namespace qy::app::vocabulary
