// The window's half of a capture: its time-lapse repeats, and showing the
// main window again as the model's intake of each helper answer asks
// (model/capture_intake). Everything here runs on the GUI thread.

#include "app/application/quillotype_app.hpp"
#include "app/model/capture_intake.hpp"

namespace qy::app::application {
namespace {

// The Capture window stays hidden this long after the main window returns.
constexpr auto k_capture_window_pause = std::chrono::milliseconds(600);
constexpr double k_unhide_redraw = 0.65;
constexpr double k_timelapse_poll = 0.25;
constexpr std::uint32_t k_default_repeat_interval = 10;

}  // namespace

// [SECTION] Starting

void QuillotypeApp::timelapse_step(frame::Context& context) {
    if (!model.timelapse) return;
    const auto now = model.services.clock->monotonic();
    if (now < model.timelapse->due || model.services.capture->busy()) {
        context.request_redraw_after(k_timelapse_poll);
        return;
    }
    core::CapturePreset p = model.timelapse->preset;
    const std::uint32_t interval = p.delay.repeat_interval.value_or(k_default_repeat_interval);
    if (model.timelapse->remaining <= 1)
        model.timelapse.reset();
    else
        model.timelapse = model::TimeLapse{p, model.timelapse->remaining - 1,
                                           now + std::chrono::seconds(interval)};
    // Repeats go to the library without countdown and without a tab.
    p.delay.repeat_interval.reset();
    p.delay.enabled = false;
    p.open_in = core::OpenIn::LibraryOnly;
    model.services.capture->start(p, model.settings);
}

// [SECTION] The main window

void QuillotypeApp::unhide_main_window(frame::Context& context) {
    if (!model.services.capture->main_hidden()) return;
    model.services.capture->set_main_hidden(false);
    context.set_visible(true);
    model.capture_window_after = model.services.clock->monotonic() + k_capture_window_pause;
    context.request_redraw_after(k_unhide_redraw);
}

void QuillotypeApp::show_main_window(frame::Context& context) {
    unhide_main_window(context);
    context.restore();
    context.focus();
}

// [SECTION] Answers

void QuillotypeApp::handle_capture_event(frame::Context& context, capture_ui::CaptureEvent event) {
    switch (model::take_capture(model, std::move(event))) {
        case model::CaptureWindow::Stay: break;
        case model::CaptureWindow::Unhide: unhide_main_window(context); break;
        case model::CaptureWindow::Show: show_main_window(context); break;
    }
}

}  // namespace qy::app::application
