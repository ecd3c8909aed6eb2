#pragma once
// Characters the interface's faces lack (CJK, "✓"), baked from a system face
// that has them, and only once they are in use: names and paths from outside
// are drawn with them instead of "?".
//
// Thread-safety: GUI thread only.

#include <string_view>

namespace qy::app::shell {

// Turns the fallback on for the shared atlas (install_fonts does this for
// the full font set).
void enable_fallback_glyphs();
// Makes these characters drawable from the next frame on: those the default
// font lacks are looked up once among the system's faces and merged into
// every font of the atlas. Call with text about to be drawn.
void want_glyphs(std::string_view utf8);

}  // namespace qy::app::shell
