/*
 * Defines the copies, moves and destruction of Action as defaulted members, so the variant's code
 * is instantiated here.
 */
#include "app/vocabulary/action.hpp"

namespace qy::app::vocabulary {

Action::Action() = default;
Action::Action(const Action&) = default;
Action::Action(Action&&) noexcept = default;
Action& Action::operator=(const Action&) = default;
Action& Action::operator=(Action&&) noexcept = default;
Action::~Action() = default;

}  // namespace qy::app::vocabulary
