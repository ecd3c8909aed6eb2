#pragma once
// How and where a capture was made: CaptureMetadata with its local creation
// time, and CaptureType, whose names every file and message shares.

#include <array>
#include "core/json/datetime.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qy::core {

enum class CaptureType : std::uint8_t {
    Region,
    Window,
    Fullscreen,
    Scrolling,
    Panoramic,
    Menu,
    Clipboard,
    File,
    Blank,
    Template,
    Webcam,
    StepCapture,
    Video,
    VideoFrame,
    Combined,
};

template <typename E>
struct EnumCodes;

template <>
struct EnumCodes<CaptureType> {
    static constexpr std::string_view name = "CaptureType";
    static constexpr std::array<std::string_view, 15> codes = {
        "region", "window",       "fullscreen", "scrolling",   "panoramic",
        "menu",   "clipboard",    "file",       "blank",       "template",
        "webcam", "step_capture", "video",      "video_frame", "combined"};
};

// The name under which captures of this type are shown ("New Image" for blank).
std::string_view label(CaptureType t);

// An instant with the UTC offset it is shown in (the local zone's offset at
// that instant when made here); written and read as RFC 3339.
using LocalDateTime = json::DateTime;

struct CaptureMetadata {
    LocalDateTime created;
    CaptureType capture_type = CaptureType::Region;
    std::optional<std::string> app_name;
    std::optional<std::string> window_title;
    std::optional<std::string> url;
    std::string os;
    std::optional<std::string> user;
    float scale_factor = 1.0f;
    std::vector<std::string> tags;
    bool flagged = false;

    // Now, region, "Linux ({arch})", the user from USER or USERNAME.
    static CaptureMetadata make_default();

    bool operator==(const CaptureMetadata&) const = default;
};

// "Linux (x86_64)" on x86-64.
std::string default_os_name();

}  // namespace qy::core
