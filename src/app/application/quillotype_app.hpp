#pragma once
// The application object: the main window holding the model of the process
// (settings, library, open documents, job channel, dialog, toasts, queued
// commands), with the window's own state and the frame interface that
// drives both. Everything here runs on the GUI thread.

#include "app/editor/canvas.hpp"
#include "app/frame/frame.hpp"
#include "app/library/library_ui.hpp"
#include "app/library/open_items.hpp"
#include "app/model/app_model.hpp"
#include "app/panels/panel_state.hpp"
#include "app/shell/help.hpp"
#include "app/shell/settings.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qy::app::application {

class QuillotypeApp final : public frame::App {
public:
    // Builds the state in start-up order; never fails (what fails is logged
    // and left out).
    QuillotypeApp(frame::Context& context, model::StartRequest start, model::Services services);
    ~QuillotypeApp() override;

    // [SECTION] Frame interface
    void logic(frame::Context& context) override;
    void ui(frame::Context& context) override;
    void save(frame::Context& context) override;
    void on_exit(frame::Context& context) override;

    // A command of the window (Quit, ShowHelp) or of the model.
    void execute(frame::Context& context, vocabulary::Action action);
    void show_toasts(frame::Context& context);
    void poll_jobs(frame::Context& context);
    // What the commands asked of the window: closing it, a help article,
    // dropping what it kept for closed tabs.
    void window_requests(frame::Context& context);

    // [SECTION] Captures
    // One helper answer, in arrival order (from poll_jobs).
    void handle_capture_event(frame::Context& context, capture_ui::CaptureEvent event);
    // Un-hides, restores and focuses the main window.
    void show_main_window(frame::Context& context);
    // Makes the main window visible again when a capture hid it (no focus).
    void unhide_main_window(frame::Context& context);

    // [SECTION] State
    // What the window shows and the commands change.
    model::AppModel model;
    // The window's own.
    shell::HelpUi help;
    std::optional<shell::UiTheme> applied_theme;
    editor::CanvasShared canvas;
    // The side panels' state kept between frames (never saved).
    panels::PanelState panel_state;
    // The Library view's selection and thumbnails, shared with the sidebar.
    library_ui::LibraryUi library_ui;
    library_ui::CardThumbs card_thumbs;

private:
    // The in-app command bound to the keys of this preset's global shortcut.
    std::optional<vocabulary::Action> in_app_command_for(const std::string& preset_id) const;
    void timelapse_step(frame::Context& context);
    void handle_close_request(frame::Context& context);
    void draw_panels(frame::Context& context, std::vector<vocabulary::Action>& actions);
    void draw_central(frame::Context& context, std::vector<vocabulary::Action>& actions);
    // The Capture window, while it is open and no capture keeps it away;
    // whether it was drawn.
    bool draw_capture_window(frame::Context& context, std::vector<vocabulary::Action>& actions);
    void draw_image(frame::Context& context, editor::EditorDoc& image,
                    std::vector<vocabulary::Action>& actions);
    void draw_video(frame::Context& context, video_tab::VideoDoc& video,
                    std::vector<vocabulary::Action>& actions);
    void serve_editor_requests(editor::EditorDoc& image);

    bool m_pointer_held = false;
    // The main window has the keyboard focus (from its focus events).
    bool m_focused = false;
};

}  // namespace qy::app::application
