#pragma once
// The main window: its options and the frame run that the program's normal
// start hands over to.

#include "app/command_line.hpp"
#include "app/frame/frame.hpp"

namespace qy::app {

inline constexpr const char* k_app_name = "Quillotype";
inline constexpr const char* k_app_id = "com.quillotype.Quillotype";

// Title "Quillotype", 1280 × 820 (at least 720 × 480), the 128 px icon.
frame::WindowOptions main_window_options();

// The application of the main window until the application state exists:
// the Dark theme over an empty background.
std::unique_ptr<frame::App> make_main_app(frame::Context& context, StartApp start);

// Opens the main window and runs the frame until it closes.
Result<void> run_main_window(StartApp start);

}  // namespace qy::app
