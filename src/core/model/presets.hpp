#pragma once
// Capture presets: what a capture selects (SelectionKind), how it is taken
// (CaptureMode), its countdown and time-lapse (DelayOptions), what happens
// to the result (OpenIn, effects, ShareDestination), its shortcut and its
// recording options (VideoOptions); and the built-in presets.

#include "core/model/effect.hpp"
#include "core/model/image_format.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qy::core {

using export_::ImageFormat;

// [SECTION] Selection kinds

// The alternatives of SelectionKind; only a fixed region carries data.
namespace selection_kind {
struct Region {
    bool operator==(const Region&) const = default;
};
struct Window {
    bool operator==(const Window&) const = default;
};
struct Fullscreen {
    bool operator==(const Fullscreen&) const = default;
};
struct AllScreens {
    bool operator==(const AllScreens&) const = default;
};
struct ScrollingWindow {
    bool operator==(const ScrollingWindow&) const = default;
};
struct Panoramic {
    bool operator==(const Panoramic&) const = default;
};
struct Menu {
    bool operator==(const Menu&) const = default;
};
struct FixedRegion {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const FixedRegion&) const = default;
};
struct PreviousRegion {
    bool operator==(const PreviousRegion&) const = default;
};
struct Clipboard {
    bool operator==(const Clipboard&) const = default;
};
struct GrabText {
    bool operator==(const GrabText&) const = default;
};
struct StepCapture {
    bool operator==(const StepCapture&) const = default;
};
struct Webcam {
    bool operator==(const Webcam&) const = default;
};
}  // namespace selection_kind

// What a capture takes, tagged by "kind" in JSON.
struct SelectionKind
    : std::variant<selection_kind::Region, selection_kind::Window, selection_kind::Fullscreen,
                   selection_kind::AllScreens, selection_kind::ScrollingWindow,
                   selection_kind::Panoramic, selection_kind::Menu, selection_kind::FixedRegion,
                   selection_kind::PreviousRegion, selection_kind::Clipboard,
                   selection_kind::GrabText, selection_kind::StepCapture, selection_kind::Webcam> {
    using Region = selection_kind::Region;
    using Window = selection_kind::Window;
    using Fullscreen = selection_kind::Fullscreen;
    using AllScreens = selection_kind::AllScreens;
    using ScrollingWindow = selection_kind::ScrollingWindow;
    using Panoramic = selection_kind::Panoramic;
    using Menu = selection_kind::Menu;
    using FixedRegion = selection_kind::FixedRegion;
    using PreviousRegion = selection_kind::PreviousRegion;
    using Clipboard = selection_kind::Clipboard;
    using GrabText = selection_kind::GrabText;
    using StepCapture = selection_kind::StepCapture;
    using Webcam = selection_kind::Webcam;
    using variant::variant;
    SelectionKind();
    // Copies, moves and comparison are compiled once (presets.cpp), not in
    // every file that holds a preset.
    SelectionKind(const SelectionKind&);
    SelectionKind(SelectionKind&&) noexcept;
    SelectionKind& operator=(const SelectionKind&);
    SelectionKind& operator=(SelectionKind&&) noexcept;
    ~SelectionKind();

    // The JSON "kind" codes in alternative order.
    static constexpr std::string_view codes[] = {
        "region",    "window",       "fullscreen",   "all_screens",     "scrolling_window",
        "panoramic", "menu",         "fixed_region", "previous_region", "clipboard",
        "grab_text", "step_capture", "webcam"};

    // "Region", "Fixed Region 1280×720", …
    std::string label() const;
    std::string_view code() const { return codes[index()]; }
    const variant& base() const { return *this; }
    bool operator==(const SelectionKind& o) const;
};

// [SECTION] Share destinations

namespace share_destination {
struct File {
    std::optional<std::string> folder;  // none: the default save folder
    std::string pattern;                // file-name pattern
    ImageFormat format = ImageFormat::Png;
    bool ask = false;  // show a save dialog even when the folder exists
    bool operator==(const File&) const = default;
};
struct Clipboard {
    bool operator==(const Clipboard&) const = default;
};
struct Program {
    std::string program;  // a path or a command name
    bool operator==(const Program&) const = default;
};
struct Email {
    bool operator==(const Email&) const = default;
};
struct Print {
    bool operator==(const Print&) const = default;
};
struct Ftp {
    std::string url;
    std::string user;  // empty for none
    bool operator==(const Ftp&) const = default;
};
struct Reveal {
    bool operator==(const Reveal&) const = default;
};
}  // namespace share_destination

// One place a finished capture is sent to, tagged by "kind" in JSON.
struct ShareDestination
    : std::variant<share_destination::File, share_destination::Clipboard,
                   share_destination::Program, share_destination::Email, share_destination::Print,
                   share_destination::Ftp, share_destination::Reveal> {
    using File = share_destination::File;
    using Clipboard = share_destination::Clipboard;
    using Program = share_destination::Program;
    using Email = share_destination::Email;
    using Print = share_destination::Print;
    using Ftp = share_destination::Ftp;
    using Reveal = share_destination::Reveal;
    using variant::variant;
    ShareDestination();
    // Copies, moves and comparison are compiled once (presets.cpp), not in
    // every file that holds a preset.
    ShareDestination(const ShareDestination&);
    ShareDestination(ShareDestination&&) noexcept;
    ShareDestination& operator=(const ShareDestination&);
    ShareDestination& operator=(ShareDestination&&) noexcept;
    ~ShareDestination();

    static constexpr std::string_view codes[] = {"file",  "clipboard", "program", "email",
                                                 "print", "ftp",       "reveal"};

    // "File", "Clipboard", "Open in {program}", "Email", "Print", "FTP",
    // "Show in Folder".
    std::string label() const;
    const variant& base() const { return *this; }
    bool operator==(const ShareDestination& o) const;
};

// [SECTION] Video options

// Corner of the frame that holds the webcam picture; JSON keeps the
// capitalised names.
enum class WebcamCorner : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight };

// How a screen recording is made. Values are kept as given; the recorder
// limits them where it uses them.
struct VideoOptions {
    std::uint32_t fps = 30;
    bool record_cursor = true;
    bool highlight_clicks = true;
    bool microphone = false;
    std::optional<std::string> microphone_device;  // none: the default input
    bool system_audio = false;
    bool webcam = false;
    bool countdown = true;
    std::optional<std::uint32_t> max_duration_secs;  // none: no limit
    bool downsample_retina = true;
    bool reduce_noise = false;
    std::uint32_t webcam_device = 0;
    WebcamCorner webcam_corner = WebcamCorner::BottomRight;
    float webcam_size = 0.22f;  // fraction of the frame width
    bool webcam_circular = true;
    bool webcam_border = true;

    // Field by field; a NaN size is never equal.
    bool operator==(const VideoOptions&) const = default;
};

// [SECTION] Capture presets

enum class CaptureMode : std::uint8_t { AllInOne, Image, Video };

// What happens to a finished image capture besides joining the library.
enum class OpenIn : std::uint8_t { Editor, LibraryOnly, None };

struct DelayOptions {
    bool enabled = false;  // count down before the capture
    std::uint32_t seconds = 5;
    std::optional<std::uint32_t> repeat_interval;  // time-lapse interval; none for no time-lapse
    std::uint32_t repeat_count = 0;                // captures in all, the first included

    // Whether the repeats run: an interval and at least two captures.
    bool is_time_lapse() const { return repeat_interval.has_value() && repeat_count >= 2; }
    bool operator==(const DelayOptions&) const = default;
};

struct CapturePreset {
    std::string id;  // 32 lower-case hexadecimal digits of a random UUID
    std::string name;
    CaptureMode mode = CaptureMode::AllInOne;
    SelectionKind selection;
    bool capture_cursor = false;
    bool copy_to_clipboard = true;
    OpenIn open_in = OpenIn::Editor;
    DelayOptions delay;
    std::vector<Effect> effects;
    std::vector<ShareDestination> share;
    std::optional<std::string> hotkey;  // e.g. "Ctrl+Shift+C"; none for no shortcut
    VideoOptions video;
    bool copy_text_only = false;

    // A preset with a fresh id and the defaults for everything else.
    static CapturePreset make(std::string name, CaptureMode mode, SelectionKind selection);
    // The thirteen presets a new installation starts with, each with a
    // fresh id.
    static std::vector<CapturePreset> defaults();

    bool operator==(const CapturePreset&) const = default;
};

}  // namespace qy::core
