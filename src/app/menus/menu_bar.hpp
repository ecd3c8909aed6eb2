#pragma once
// The main window's menu bar: File, Edit, Capture, Image, Tools, View,
// Share and Help, each body built and drawn only while its menu is open.

#include "app/menus/menus.hpp"

#include <array>
#include <string_view>

namespace qy::app::model {
class AppModel;
}  // namespace qy::app::model

namespace qy::app::menus {

inline constexpr std::array<std::string_view, 8> k_menu_titles = {
    "File", "Edit", "Capture", "Image", "Tools", "View", "Share", "Help"};

// The entries of the menu with that title, built from the application's
// current state; empty for an unknown title.
std::vector<MenuEntry> menu_body(std::string_view title, model::AppModel& app);

// Draws the bar into the current panel window; chosen entries append to
// `actions` (after what the keyboard appended this frame).
void menu_bar(model::AppModel& app, std::vector<Action>& actions);

}  // namespace qy::app::menus
