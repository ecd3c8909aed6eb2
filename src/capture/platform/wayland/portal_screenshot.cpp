/*
 * Asks the desktop portal for a non-interactive screenshot, turns a refusal or cancellation into
 * an error, and otherwise decodes the file named by the reply's URI.
 */
#include "capture/platform/wayland/portal_screenshot.hpp"

#include "core/export/open.hpp"

#include <system_error>

namespace qy::capture::platform::wayland {

Result<core::RgbaImage> portal_screenshot(std::chrono::milliseconds timeout) {
    PortalCall call;
    call.interface = "org.freedesktop.portal.Screenshot";
    call.method = "Screenshot";
    call.leading = {""};  // no parent window
    call.options = {{"interactive", false}, {"modal", false}};
    auto response = portal_request(call, timeout);
    if (!response) return fail(std::move(response.error().context("the screenshot portal")));
    if (response->code == 1) return fail("the screenshot was cancelled");
    if (response->code != 0) return fail("the screenshot portal refused the screenshot");
    const auto file = QY_TRY(file_uri_path(response->uri));
    auto image = core::export_::open_image(file);
    std::error_code ec;
    // Removal comes before `image` is checked, so a file that fails to decode is deleted too; `ec`
    // keeps a failed removal from throwing or costing the caller the picture.
    std::filesystem::remove(file, ec);
    if (!image) return fail(std::move(image.error().context("reading the portal's screenshot")));
    return image;
}

}  // namespace qy::capture::platform::wayland
