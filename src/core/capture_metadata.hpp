#pragma once
// How and where a capture was made: CaptureMetadata with its local creation
// time, and CaptureType, whose names every file and message shares.

#include <array>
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
// that instant when made here).
struct LocalDateTime {
    std::int64_t unix_seconds = 0;
    std::uint32_t nanoseconds = 0;  // 0 ..= 999'999'999
    std::int32_t utc_offset = 0;    // seconds east of UTC

    // Now, to the clock's full precision, in the local zone.
    static LocalDateTime now();
    // The instant in the local zone of this machine.
    static LocalDateTime local(std::int64_t unix_seconds, std::uint32_t nanoseconds);

    // RFC 3339: fraction only when not zero (3, 6 or 9 digits), Z for offset 0.
    std::string to_rfc3339() const;
    // Parses RFC 3339 ('T', 't' or a blank between date and time; Z or
    // ±hh:mm) and converts the instant to the local zone. Gives the parser's
    // message on failure.
    static bool parse_rfc3339(std::string_view text, LocalDateTime& out, std::string& error);

    bool operator==(const LocalDateTime&) const = default;
};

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
