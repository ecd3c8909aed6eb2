#pragma once
// What the helper's session windows (countdown, panoramic, scrolling, step
// capture) share: a borderless always-on-top window, one rounded dark panel,
// the coloured primary buttons, fit-to-space previews, and `finish`, which
// stores the one answer and closes the window.

#include "app/capture/helper/helper.hpp"
#include "app/frame/frame.hpp"
#include "app/shell/palette.hpp"
#include "app/shell/theme.hpp"
#include "capture/types.hpp"
#include "core/basics/pixels.hpp"

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <string>

namespace qy::app::capture_ui::helper {

inline constexpr shell::Color32 k_start_fill = shell::k_session_start;
inline constexpr shell::Color32 k_stop_fill = shell::k_session_stop;
inline constexpr shell::Color32 k_error_text = shell::k_session_error_text;
inline constexpr shell::Color32 k_border_blue = shell::k_session_border;

// The window of a session: no decorations, fixed size, on top.
frame::WindowOptions session_window(std::string title, int x, int y, int width, int height);

// The fonts a session's window bakes: the full set, or only the recorder
// toolbar's (shell/recorder_fonts.hpp).
enum class SessionFonts : std::uint8_t { Full, Recorder };

// The window's app installs fonts and the dark theme when created.
class SessionApp : public frame::App {
public:
    explicit SessionApp(std::shared_ptr<ResultSlot> result, SessionFonts fonts = SessionFonts::Full);

protected:
    // Stores `response` unless an answer is already there, and closes.
    void finish(frame::Context& ctx, HelperResponse response);
    std::shared_ptr<ResultSlot> m_result;
};

// The rounded panel filling the window (fill (37, 38, 41), radius 10,
// margins 10 × 8); pair with end_session_panel().
void begin_session_panel();
void end_session_panel();

// Strong white text on a coloured fill.
bool primary_button(const char* label, shell::Color32 fill);
void heading(const char* text, float size = 15);
void weak_label(const char* text);
void error_label(const std::string& text);

// The scale that fits a texture into the space without enlarging it.
float fit_scale(float avail_w, float avail_h, float tex_w, float tex_h);
// Shows the texture `name` fitted into the remaining space.
void show_fitted_texture(frame::Context& ctx, const char* name);
// Uploads `image` as the texture `name` (linear filtering).
void set_preview_texture(frame::Context& ctx, const char* name, const core::RgbaImage& image);

// The error's text with every cause, joined by ": ".
std::string chained(const Error& e);

// Runs one window until it closes; the frame's own error when it cannot.
Result<void> run_session_window(const frame::WindowOptions& options, frame::AppFactory factory);

// The result slot's answer, or Cancelled when the window closed without one.
HelperResponse answer_of(ResultSlot& slot, const Result<void>& ran);

}  // namespace qy::app::capture_ui::helper
