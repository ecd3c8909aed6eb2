/*
 * Hands out the bytes of four font files linked into the program as read-only spans, each measured
 * from a pair of linker symbols, with no copying or file access at run time.
 */
#include "core/render/embedded_fonts.hpp"

// Begin and end markers of each font file, laid down by the assembly file
// the build generates with .incbin.
extern "C" {
// Declared as arrays, not pointers, so that each name yields the marker's own address; a pointer
// would load font bytes as an address.
extern const std::uint8_t qy_font_inter_regular_begin[], qy_font_inter_regular_end[];
extern const std::uint8_t qy_font_inter_bold_begin[], qy_font_inter_bold_end[];
extern const std::uint8_t qy_font_inter_italic_begin[], qy_font_inter_italic_end[];
extern const std::uint8_t qy_font_inter_bold_italic_begin[], qy_font_inter_bold_italic_end[];
}

namespace qy::core::render {

namespace {
// The end marker lies one past the last byte, so markers 100 bytes apart give a size of 100;
// swapped arguments would wrap to a huge size.
std::span<const std::uint8_t> between(const std::uint8_t* begin, const std::uint8_t* end) {
    return {begin, static_cast<std::size_t>(end - begin)};
}
}  // namespace

std::span<const std::uint8_t> inter_regular() {
    return between(qy_font_inter_regular_begin, qy_font_inter_regular_end);
}
std::span<const std::uint8_t> inter_bold() {
    return between(qy_font_inter_bold_begin, qy_font_inter_bold_end);
}
std::span<const std::uint8_t> inter_italic() {
    return between(qy_font_inter_italic_begin, qy_font_inter_italic_end);
}
std::span<const std::uint8_t> inter_bold_italic() {
    return between(qy_font_inter_bold_italic_begin, qy_font_inter_bold_italic_end);
}

}  // namespace qy::core::render
