#pragma once
// One output's picture through wlr-screencopy: the compositor copies a frame
// into a wl_shm buffer of ours (kept on the output for the next copy), which
// is turned into RGBA here.

#include "capture/platform/wayland/connection.hpp"
#include "core/basics/pixels.hpp"

namespace qy::capture::platform::wayland {

Result<core::RgbaImage> screencopy_output(Connection& c, Output& o);

// The RGBA image of a buffer the compositor filled: the 32-bit wl_shm
// formats with 8-bit channels (XRGB/ARGB and XBGR/ABGR), bottom-up when
// `y_invert`. Alpha is always 255: a screen has no holes.
Result<core::RgbaImage> shm_to_rgba(const std::uint8_t* data, std::uint32_t format,
                                    std::uint32_t width, std::uint32_t height,
                                    std::uint32_t stride, bool y_invert);

}  // namespace qy::capture::platform::wayland
