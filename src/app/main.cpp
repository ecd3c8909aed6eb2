// Program entry: answers the command line, then starts the application.

#include "app/capture/helper/helper.hpp"
#include "app/shell/app_icon.hpp"
#include "app/command_line.hpp"
#include "app/shell/diagnostics.hpp"
#include "app/application/main_window.hpp"
#include "capture/platform/x11/connection.hpp"
#include "core/export/formats.hpp"
#include "core/basics/overload.hpp"

#include <cstdio>
#include <string>
#include <vector>


int main(int argc, char** argv) {
    // Before any thread exists: connects from several threads follow.
    qy::capture::platform::x11::settle_authority_name();
    // First of the rest, so every role writes its start line to the log.
    qy::app::shell::init();
    // Arguments are kept as bytes: a file name that is not UTF-8 is still a
    // path to open.
    std::vector<std::string> operands(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto command = qy::app::parse_command_line(operands);
    return std::visit(
        qy::Overload{
            [](const qy::app::PrintVersion&) {
                std::printf("%s\n", qy::app::k_version_line);
                return 0;
            },
            [](const qy::app::PrintHelp&) {
                std::printf("%s\n", qy::app::k_usage_line);
                return 0;
            },
            [](const qy::app::WriteIcon& w) {
                const auto icon = qy::app::shell::icon_data_sized(w.size);
                auto saved = qy::core::export_::save_image(icon, w.path, {});
                if (!saved) {
                    std::fprintf(stderr, "write icon: %s\n", saved.error().to_string().c_str());
                    return 1;
                }
                return 0;
            },
            [](const qy::app::RunCaptureHelper& helper) -> int {
                qy::app::capture_ui::helper::run(helper.request_path);
            },
            [](const qy::app::StartApp& start) {
                auto ran = qy::app::application::run_main_window(start);
                if (!ran) {
                    std::fprintf(stderr, "Error: %s\n", ran.error().to_string().c_str());
                    return 1;
                }
                return 0;
            },
        },
        command);
}
