#pragma once
// The main window: its options, and the run that the program's normal start
// hands over to.

#include "app/application/quillotype_app.hpp"
#include "app/command_line.hpp"
#include "app/frame/frame.hpp"

namespace qy::app::application {

inline constexpr const char* k_app_name = "Quillotype";
inline constexpr const char* k_app_id = "com.quillotype.Quillotype";

// Title "Quillotype", 1280 × 820 (at least 720 × 480), the 128 px icon.
frame::WindowOptions main_window_options();

// The services the program runs with on this machine.
model::Services default_services(frame::Frame& frame);

// The application of the main window for a start request.
std::unique_ptr<frame::App> make_main_app(frame::Context& context, const StartApp& start,
                                          model::Services services);

// Opens the main window and runs the frame until it closes.
Result<void> run_main_window(const StartApp& start);

// The desktop clipboard as the application reads and writes it.
std::shared_ptr<model::ClipboardService> system_clipboard();

}  // namespace qy::app::application
