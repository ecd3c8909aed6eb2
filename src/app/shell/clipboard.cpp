/*
 * Gives the application one clipboard over either a Wayland or an X11 service, and converts
 * pictures to and from PNG. The service is opened on construction and, if that failed or it has
 * since broken, again on the next use. Each public operation therefore goes through ensure_open
 * first, and service failures reach the caller as an empty optional or false. Incoming PNG data
 * has its header checked before decoding.
 */
#include "app/shell/clipboard.hpp"

#include "app/shell/clipboard_p.hpp"
#include "core/formats/codecs.hpp"
#include "core/formats/png_parallel.hpp"
#include "core/basics/limits.hpp"
#include "core/basics/log.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace qy::app::shell {

Result<std::unique_ptr<ClipboardService>> open_clipboard_service() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) {
        auto wl = open_wayland_clipboard();
        if (wl) return wl;
        // XWayland's clipboard is bridged by the compositor: better than none.
        const char* display = std::getenv("DISPLAY");
        // Without an X display there is nothing to fall back to, so the Wayland error is returned.
        if (!display || !*display) return wl;
        if (auto x = open_x11_clipboard()) return x;
        // When both fail, the Wayland error is the one reported.
        return wl;
    }
    return open_x11_clipboard();
}

// Data shorter than 24 bytes passes this check and is left to the decoder, since the dimensions
// cannot be read yet.
Result<void> check_png_header(std::span<const std::uint8_t> head) {
    // Signature (8), then IHDR: length (4), type (4), width (4), height (4).
    if (head.size() < 24) return ok();
    static constexpr std::uint8_t k_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (!std::equal(head.begin(), head.begin() + 8, k_signature)) return fail("not a PNG image");
    if (std::string_view(reinterpret_cast<const char*>(head.data() + 12), 4) != "IHDR")
        return fail("not a PNG image");
    // PNG stores numbers with the high byte first: 00 00 01 00 is 256. Widening before the shift
    // keeps a high byte of 128 or more out of the sign bit of an int.
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t{head[at]} << 24 | std::uint32_t{head[at + 1]} << 16 |
               std::uint32_t{head[at + 2]} << 8 | std::uint32_t{head[at + 3]};
    };
    return core::export_::check_decoded_size(be32(16), be32(20));
}

Result<core::RgbaImage> decode_clipboard_png(std::span<const std::uint8_t> png) {
    // Comes first so that refused dimensions end the call before any pixels are decoded.
    QY_TRY(check_png_header(png));
    return core::export_::decode_png(png);
}

Result<std::vector<std::uint8_t>> encode_clipboard_png(const core::RgbaImage& image) {
    return core::export_::encode_png_parallel(image, 1);
}

Result<std::vector<std::uint8_t>> clipboard_png(const core::ImageRef& picture) {
    // PNG bytes the picture already carries are copied as they are, which saves encoding it again.
    const auto kept = picture.png();
    if (!kept.empty()) return std::vector<std::uint8_t>(kept.begin(), kept.end());
    return encode_clipboard_png(picture.image());
}

Clipboard::Clipboard() {
    auto service = open_clipboard_service();
    if (!service) {
        // A failure here only leaves the service null; the object stays usable and ensure_open
        // tries again later.
        log::warn(k_clipboard_target, "clipboard unavailable: {}", service.error().to_string());
        return;
    }
    m_service = std::move(*service);
}

Clipboard::~Clipboard() = default;
Clipboard::Clipboard(Clipboard&&) noexcept = default;
Clipboard& Clipboard::operator=(Clipboard&&) noexcept = default;

bool Clipboard::ensure_open() {
    // A broken service is dropped before a new one is opened, so a failed reopening leaves null
    // and the next call retries.
    if (m_service && m_service->broken()) m_service.reset();
    if (m_service) return true;
    auto service = open_clipboard_service();
    if (!service) return false;
    m_service = std::move(*service);
    return true;
}

std::optional<core::RgbaImage> Clipboard::image() {
    if (!ensure_open()) return std::nullopt;
    auto got = m_service->image();
    // The error is dropped without a log entry, so the caller cannot tell why there is no image.
    if (!got) return std::nullopt;
    return std::move(*got);
}

std::optional<std::string> Clipboard::text() {
    if (!ensure_open()) return std::nullopt;
    auto got = m_service->text();
    if (!got) return std::nullopt;
    return std::move(*got);
}

bool Clipboard::set_text(std::string_view text) {
    if (!ensure_open()) return false;
    return m_service->set_text(std::string(text)).has_value();
}

bool Clipboard::set_image(core::RgbaImage image) {
    if (!ensure_open()) return false;
    // Wraps the pixels and hands over to the other overload, which does the copying and logs
    // failures.
    return set_image(core::ImageRef::make(std::move(image)));
}

bool Clipboard::set_image(core::ImageRef picture) {
    if (!ensure_open()) return false;
    auto done = m_service->set_image(std::move(picture));
    if (!done) {
        log::error(k_clipboard_target, "copy image: {}", done.error().to_string());
        return false;
    }
    return true;
}

}  // namespace qy::app::shell
