#pragma once
// Inside the clipboard: one service per desktop kind behind one interface,
// and the checks every service applies to what other programs hand over.

#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"
#include "core/model/image_ref.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace qy::app::shell {

// Most bytes read from another program for one paste. A PNG of the largest
// picture the pixel budget allows stays below this; text gets less.
inline constexpr std::size_t k_max_image_transfer = (std::size_t{1} << 30) + (std::size_t{1} << 24);
inline constexpr std::size_t k_max_text_transfer = std::size_t{256} << 20;

class ClipboardService {
public:
    virtual ~ClipboardService() = default;
    // Nothing (no error) when the clipboard holds no such content.
    virtual Result<std::optional<core::RgbaImage>> image() = 0;
    virtual Result<std::optional<std::string>> text() = 0;
    virtual Result<void> set_text(std::string text) = 0;
    // Holds the picture (its pixels are shared, never copied) until its PNG
    // is made: the bytes it was read from when it keeps them, else a new
    // encoding.
    virtual Result<void> set_image(core::ImageRef picture) = 0;
    // True once the service has lost its connection for good; the handle
    // then opens a new one at the next call.
    virtual bool broken() const { return false; }
};

// The service of the running desktop: wl-clipboard's programs under
// Wayland when they are installed, else the X server named by DISPLAY.
Result<std::unique_ptr<ClipboardService>> open_clipboard_service();
Result<std::unique_ptr<ClipboardService>> open_x11_clipboard();
Result<std::unique_ptr<ClipboardService>> open_wayland_clipboard();

// Fails when the first bytes of a PNG announce a picture beyond the pixel
// budget; passes while fewer than the header's bytes are known.
Result<void> check_png_header(std::span<const std::uint8_t> head);
// A PNG from another program as straight RGBA.
Result<core::RgbaImage> decode_clipboard_png(std::span<const std::uint8_t> png);
// What the clipboard offers other programs for an image.
Result<std::vector<std::uint8_t>> encode_clipboard_png(const core::RgbaImage& image);
// The same for a picture: the PNG bytes it keeps, if any, as they are.
Result<std::vector<std::uint8_t>> clipboard_png(const core::ImageRef& picture);

}  // namespace qy::app::shell
