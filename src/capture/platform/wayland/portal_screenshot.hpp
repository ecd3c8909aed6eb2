#pragma once
// A screenshot through the desktop portal's Screenshot interface on the
// session bus (org.freedesktop.portal.Screenshot), for compositors that do
// not offer wlr-screencopy (GNOME, KDE). The portal may ask the user first;
// the answer arrives as a Response signal on the request object, with the
// URI of a PNG file that holds the whole desktop.

#include "capture/platform/portal.hpp"
#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace qy::capture::platform::wayland {

// Long enough for a person to answer the portal's question.
inline constexpr std::chrono::milliseconds k_portal_timeout{120000};

// The desktop's picture, read from the portal's file, which is removed
// afterwards (it was written for this request alone).
Result<core::RgbaImage> portal_screenshot(std::chrono::milliseconds timeout = k_portal_timeout);

// Shared with the other portal requests.
using platform::file_uri_path;
using platform::portal_request_path;

}  // namespace qy::capture::platform::wayland
