/*
 * Turns the operands into one CommandLine value: a special mode chosen by the first operand, a
 * request to print something, or a normal start with its files.
 */
#include "app/command_line.hpp"

namespace qy::app {

// Accepts digits with an optional leading plus, so "+64" gives 64; "", "+", "12x" and numbers
// beyond 32 bits give 512.
std::uint32_t parse_icon_size(const std::string& text) {
    constexpr std::uint32_t k_default = 512;
    std::size_t i = 0;
    if (i < text.size() && text[i] == '+') ++i;
    if (i == text.size()) return k_default;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return k_default;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow.
        if (value > UINT32_MAX) return k_default;
    }
    return static_cast<std::uint32_t>(value);
}

CommandLine parse_command_line(const std::vector<std::string>& operands) {
    if (operands.size() >= 2 && operands[0] == "--write-icon") {
        WriteIcon w;
        w.path = operands[1];
        w.size = operands.size() >= 3 ? parse_icon_size(operands[2]) : 512;
        return w;
    }
    // Without its path operand this falls through, and the loop takes the flag as a file name.
    if (operands.size() >= 2 && operands[0] == "--capture-helper")
        return RunCaptureHelper{operands[1]};

    StartApp start;
    for (const auto& op : operands) {
        if (op == "--capture")
            start.capture = true;
        else if (op == "--version")
            return PrintVersion{};
        else if (op == "--help" || op == "-h")
            return PrintHelp{};
        else
            start.files.push_back(op);
    }
    return start;
}

}  // namespace qy::app
