/*
 * Gives capture types their display names and fills in the record that a new capture starts from.
 * CaptureMetadata::make_default combines the clock, the build's architecture and the environment.
 * Environment text passes a strict UTF-8 check first, so a badly encoded user name is left out of
 * the record.
 */
#include "core/model/capture_metadata.hpp"

#include "core/json/datetime.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace qy::core {

std::string_view label(CaptureType t) {
    switch (t) {
        case CaptureType::Region:
            return "Region";
        case CaptureType::Window:
            return "Window";
        case CaptureType::Fullscreen:
            return "Fullscreen";
        case CaptureType::Scrolling:
            return "Scrolling";
        case CaptureType::Panoramic:
            return "Panoramic";
        case CaptureType::Menu:
            return "Menu";
        case CaptureType::Clipboard:
            return "Clipboard";
        case CaptureType::File:
            return "File";
        case CaptureType::Blank:
            return "New Image";
        case CaptureType::Template:
            return "Template";
        case CaptureType::Webcam:
            return "Webcam";
        case CaptureType::StepCapture:
            return "Step Capture";
        case CaptureType::Video:
            return "Video";
        case CaptureType::VideoFrame:
            return "Video Frame";
        case CaptureType::Combined:
            return "Combined";
    }
    // Reached only by a value outside the enumerators, such as a bad cast; every named type
    // returns above.
    return "Region";
}

// [SECTION] Defaults

namespace {

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the length: 0xE2 >> 4 is 14, so three bytes. A stray
        // continuation byte such as 0x80 matches nothing and gives 0.
        std::size_t n = c < 0x80         ? 1
                        : (c >> 5) == 6  ? 2
                        : (c >> 4) == 14 ? 3
                        : (c >> 3) == 30 ? 4
                                         : 0;
        if (n == 0 || i + n > s.size()) return false;
        std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point that needs n bytes, indexed by n. C0 80 decodes to 0, below 0x80, so
        // this overlong form is refused, as are surrogates.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// Unset and badly encoded variables both give nullopt, but a variable set to nothing gives an
// empty string.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

}  // namespace

// Names the architecture the program was built for, so a 32-bit x86 build reports "x86" even on a
// 64-bit system.
std::string default_os_name() {
#if defined(__x86_64__)
    constexpr const char* arch = "x86_64";
#elif defined(__aarch64__)
    constexpr const char* arch = "aarch64";
#elif defined(__i386__)
    constexpr const char* arch = "x86";
#elif defined(__arm__)
    constexpr const char* arch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    constexpr const char* arch = "riscv64";
#elif defined(__powerpc64__)
    constexpr const char* arch = "powerpc64";
#else
    constexpr const char* arch = "unknown";
#endif
    return fmt::format("Linux ({})", arch);
}

CaptureMetadata CaptureMetadata::make_default() {
    CaptureMetadata m;
    m.created = LocalDateTime::now();
    m.os = default_os_name();
    m.user = env_text("USER");
    // Tried only when USER gave nullopt; an empty USER is kept.
    if (!m.user) m.user = env_text("USERNAME");
    return m;
}

}  // namespace qy::core
