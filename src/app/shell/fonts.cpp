/*
 * Hands out views of the font files linked into the program, taking Inter from the core renderer
 * when its header can be included and otherwise from linked begin and end symbols, as for Hack.
 */
#include "app/shell/fonts.hpp"

#if __has_include("core/render/embedded_fonts.hpp")
#include "core/render/embedded_fonts.hpp"
// Tested twice below, so that the Inter symbols are declared and used only when the renderer's
// copy is absent.
#define QY_CORE_HAS_INTER 1
#endif

// Bounds of the embedded files, from the generated assembly file.
extern "C" const std::uint8_t qy_font_hack_regular_begin[];
// Used as one past the last byte, so a span takes the pair as it is and copies nothing.
extern "C" const std::uint8_t qy_font_hack_regular_end[];
#ifndef QY_CORE_HAS_INTER
extern "C" const std::uint8_t qy_font_inter_regular_begin[];
extern "C" const std::uint8_t qy_font_inter_regular_end[];
extern "C" const std::uint8_t qy_font_inter_bold_begin[];
extern "C" const std::uint8_t qy_font_inter_bold_end[];
#endif

namespace qy::app::shell {

#ifdef QY_CORE_HAS_INTER
std::span<const std::uint8_t> inter_regular() { return core::render::inter_regular(); }
std::span<const std::uint8_t> inter_bold() { return core::render::inter_bold(); }
#else
std::span<const std::uint8_t> inter_regular() {
    return {qy_font_inter_regular_begin, qy_font_inter_regular_end};
}
std::span<const std::uint8_t> inter_bold() {
    return {qy_font_inter_bold_begin, qy_font_inter_bold_end};
}
#endif
std::span<const std::uint8_t> monospace() {
    return {qy_font_hack_regular_begin, qy_font_hack_regular_end};
}

}  // namespace qy::app::shell
