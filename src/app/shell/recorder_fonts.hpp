#pragma once
// The recorder toolbar's fonts: install_fonts (theme.hpp) with only the faces
// the toolbar draws, each baked as the full set bakes it (the full character
// set, the very size its texts find among the full set's), together with the
// capture overlay's faces, so that one bake serves a helper's overlay and
// then its toolbar. A fifth of the full set's faces. Like install_fonts, the
// first call on an atlas decides for the windows that share it.

namespace qy::app::shell {

void install_recorder_fonts();

}  // namespace qy::app::shell
