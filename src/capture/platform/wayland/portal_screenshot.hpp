#pragma once
// A screenshot through the desktop portal's Screenshot interface on the
// session bus (org.freedesktop.portal.Screenshot), for compositors that do
// not offer wlr-screencopy (GNOME, KDE). The portal may ask the user first;
// the answer arrives as a Response signal on the request object, with the
// URI of a PNG file that holds the whole desktop.

#include "core/error.hpp"
#include "core/pixels.hpp"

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

// The request object's path a portal gives a caller with bus name `sender`
// for `token`: ":1.42" becomes "1_42".
std::string portal_request_path(std::string_view sender, std::string_view token);

// The local path of a file:// URI, percent escapes decoded; fails for other
// schemes, remote hosts and malformed escapes.
Result<std::filesystem::path> file_uri_path(std::string_view uri);

}  // namespace qy::capture::platform::wayland
