/*
 * Builds the main window and runs it. The StartApp travels by move from run_main_window through
 * the window's creation callback and make_main_app into MainApp, which keeps it as a member and
 * draws an empty central panel.
 */
#include "app/main_window.hpp"

#include "app/frame/panels.hpp"
#include "app/shell/app_icon.hpp"
#include "app/shell/settings.hpp"
#include "app/shell/theme.hpp"

namespace qy::app {
namespace {

class MainApp final : public frame::App {
public:
    // Reached only through the creation callback, so the fonts and the Dark theme are set before
    // the first call to ui.
    explicit MainApp(StartApp start) : m_start(std::move(start)) {
        theme::install_fonts();
        theme::apply(UiTheme::Dark);
    }

    void ui(frame::Context&) override {
        frame::begin_central_panel("central");
        frame::end_panel();
    }

private:
    // Kept for the application state, which opens these files and the
    // capture once it exists.
    StartApp m_start;
};

}  // namespace

frame::WindowOptions main_window_options() {
    frame::WindowOptions o;
    o.title = "Quillotype";
    o.app_id = k_app_id;
    o.width = 1280;
    o.height = 820;
    o.min_width = 720;
    o.min_height = 480;
    o.icon = icon_data_sized(128);
    o.memory_name = k_app_name;
    return o;
}

std::unique_ptr<frame::App> make_main_app(frame::Context&, StartApp start) {
    return std::make_unique<MainApp>(std::move(start));
}

Result<void> run_main_window(StartApp start) {
    auto frame = QY_TRY(frame::Frame::create({.config_dir = settings::config_dir(), .clock = {}}));
    // The lambda is mutable because it moves its captured start out again: only its first call
    // hands over the real value, and a second one would pass on a moved-from StartApp.
    QY_TRY(frame->open_window(main_window_options(),
                              [start = std::move(start)](frame::Context& ctx) mutable {
                                  return make_main_app(ctx, std::move(start));
                              }));
    return frame->run();
}

}  // namespace qy::app
