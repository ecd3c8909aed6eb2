#pragma once
// A hook into the font atlas every window shares, run between frames so the
// atlas may gain glyphs; a rebuilt atlas is uploaded again before the frame.

#include <functional>

struct ImFontAtlas;

namespace qy::app::frame {

// Called with the shared atlas before each window's frame, outside every
// frame (replaces any earlier hook).
void set_atlas_refresh(std::function<void(ImFontAtlas&)> refresh);

}  // namespace qy::app::frame
