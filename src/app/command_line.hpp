#pragma once
// The program's command line: which of the early exits applies, or the
// capture flag and files for a normal start.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace qy::app {

inline constexpr const char* k_version_line = "Quillotype 1.0.0";
inline constexpr const char* k_usage_line = "Usage: quillotype [--capture] [FILES...]";

struct WriteIcon {
    std::string path;
    std::uint32_t size = 512;  // before clamping to 16..4096
};
struct RunCaptureHelper {
    std::string request_path;
};
struct PrintVersion {};
struct PrintHelp {};
struct StartApp {
    bool capture = false;
    std::vector<std::string> files;
};

using CommandLine = std::variant<WriteIcon, RunCaptureHelper, PrintVersion, PrintHelp, StartApp>;

// Reads the operands (argv without the program path).
CommandLine parse_command_line(const std::vector<std::string>& operands);

// The icon size operand: an unsigned 32-bit decimal with an optional "+";
// anything else (a sign alone, other characters, empty, overflow) gives 512.
std::uint32_t parse_icon_size(const std::string& text);

}  // namespace qy::app
