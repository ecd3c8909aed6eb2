#include "app/application/main_window.hpp"

#include "app/application/file_dialogs.hpp"
#include "app/shell/app_icon.hpp"

namespace qy::app::application {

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

Services default_services(frame::Frame& frame) {
    Services s;
    s.file_dialogs = ZenityDialogs::create([&frame] { frame.wake(); });
    return s;
}

std::unique_ptr<frame::App> make_main_app(frame::Context& context, const StartApp& start,
                                          Services services) {
    return std::make_unique<QuillotypeApp>(context, StartRequest{start.files, start.capture},
                                           std::move(services));
}

Result<void> run_main_window(const StartApp& start) {
    auto frame = QY_TRY(frame::Frame::create());
    QY_TRY(frame->open_window(main_window_options(), [&start](frame::Context& ctx) {
        return make_main_app(ctx, start, default_services(ctx.frame()));
    }));
    return frame->run();
}

}  // namespace qy::app::application
