// Program entry: answers the command line, then starts the application.

#include "app/command_line.hpp"
#include "app/diagnostics.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

template <class... Fs>
struct Overload : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

}  // namespace

int main(int argc, char** argv) {
    qy::app::diagnostics::init();
    std::vector<std::string> operands(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto command = qy::app::parse_command_line(operands);
    return std::visit(
        Overload{
            [](const qy::app::PrintVersion&) {
                std::printf("%s\n", qy::app::k_version_line);
                return 0;
            },
            [](const qy::app::PrintHelp&) {
                std::printf("%s\n", qy::app::k_usage_line);
                return 0;
            },
            [](const qy::app::WriteIcon&) {
                std::fprintf(stderr, "write icon: not available in this build\n");
                return 1;
            },
            [](const qy::app::RunCaptureHelper&) {
                std::fprintf(stderr, "Error: the capture helper is not available in this build\n");
                return 1;
            },
            [](const qy::app::StartApp&) {
                std::fprintf(stderr, "Error: the main window is not available in this build\n");
                return 1;
            },
        },
        command);
}
