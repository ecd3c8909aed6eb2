#pragma once
// The user's choice of look, a settings value the theme applies.

#include <cstdint>

namespace qy::app {

// Enumerators keep the names the settings file writes.
enum class UiTheme : std::uint8_t { Dark, Light, System };

}  // namespace qy::app
