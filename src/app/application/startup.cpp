// Building the application in its window: the model, then the look and what
// ties the model to the window (capture hooks, the job channel's wake).

#include "app/application/quillotype_app.hpp"
#include "app/editor/tools/tool.hpp"
#include "app/shell/theme.hpp"
#include "app/video/save_dialog.hpp"
#include "core/render/text.hpp"

#include <thread>

namespace qy::app::application {

QuillotypeApp::QuillotypeApp(frame::Context& context, model::StartRequest start, model::Services s)
    : model(std::move(start), std::move(s), context.time()) {
    model.services.capture->attach(capture_ui::CaptureHooks{
        [&window = context.window()] { frame::Context(window).set_visible(false); },
        [gui = context.frame().handle()] { gui.wake(); }});
    // 1 and 3: fonts and the look.
    shell::install_fonts();
    shell::apply(model.settings.theme);
    // The pointer tools read and write the tool settings in place.
    canvas.tools = editor::tools::canvas_tools(model.settings);

    // 4: the document renderer's font store, built off the GUI thread so the
    // first text drawn in the editor does not wait for the system font scan.
    if (model.services.warm_up_fonts) {
        try {
            std::thread([] { core::render::text::warm_up(); }).detach();
        } catch (const std::system_error&) {
            // The store is also built on first use.
        }
    }

    // Whether videos can be saved as H.265 is asked of ffmpeg once, here on
    // a worker, so that the first video tab rarely waits for the answer.
    video_tab::warm_hevc_probe();

    // 6: the job channel wakes the frame when a worker answers.
    model.job_sender().set_wake([&frame = context.frame()] { frame.wake(); });
}

QuillotypeApp::~QuillotypeApp() = default;

}  // namespace qy::app::application
