#pragma once
// The application's one handle on the desktop's clipboard (the CLIPBOARD
// selection, never the primary one): copy and paste of text and straight
// RGBA images with other programs.
//
// Under X11 the program owns the selection itself: a service thread with its
// own X connection answers other programs (TARGETS, TIMESTAMP, image/png,
// UTF8_STRING and text/plain;charset=utf-8, INCR for large transfers), so a
// copy stays available until another program takes the clipboard or this one
// exits. Under Wayland it hands the data to wl-copy and reads with wl-paste
// (package wl-clipboard); without them the clipboard is unavailable.
//
// Thread-safety: every member is for the GUI thread only. Reads block it
// until the owning program answers, at most a few seconds.
// Failures: never thrown. Opening the service is retried on every call while
// it fails; reads give nothing and writes false.

#include "core/basics/pixels.hpp"
#include "core/model/image_ref.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qy::app::shell {

inline constexpr std::string_view k_clipboard_target = "quillotype::clipboard";

class ClipboardService;

class Clipboard {
public:
    // Tries to open the service. On failure logs the warning
    // "clipboard unavailable: {error}" and keeps going without one.
    Clipboard();
    ~Clipboard();
    Clipboard(Clipboard&&) noexcept;
    Clipboard& operator=(Clipboard&&) noexcept;

    // The clipboard's image (PNG on the wire), or nothing: no image, an
    // undecodable one, one announcing more pixels than the pixel budget, or
    // no service. Never logs.
    std::optional<core::RgbaImage> image();
    // The clipboard's text, invalid UTF-8 replaced by U+FFFD, or nothing.
    // Never logs.
    std::optional<std::string> text();

    // Places a copy of the text on the clipboard; false when that failed.
    // Never logs.
    bool set_text(std::string_view text);
    // Places the image on the clipboard, taking its pixels over (move the
    // picture in: a copy of a large one costs more than the rest of the
    // call). Returns once the clipboard is ours; the PNG is made on a thread
    // of the service and other programs' requests wait for it. A failure is
    // logged as "copy image: {error}".
    bool set_image(core::RgbaImage image);
    // The same for a shared picture, whose pixels are not copied. A picture
    // that keeps the PNG bytes it was read from (a fresh capture) is offered
    // as those bytes, with no encoding at all.
    bool set_image(core::ImageRef picture);

    // Whether a service is open right now.
    bool available() const { return m_service != nullptr; }

private:
    // Opens the service when none is open; false when that fails.
    bool ensure_open();

    std::unique_ptr<ClipboardService> m_service;
};

}  // namespace qy::app::shell
