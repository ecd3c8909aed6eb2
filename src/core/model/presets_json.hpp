/*
 * Describes the capture preset types to the JSON layer at compile time, through one Describe
 * specialisation per type. Structs pair string keys with member pointers, plain enumerations list
 * their names, and the two kind-tagged types hand over their own code tables. The parts stand
 * before CapturePreset because an explicit specialisation has to be declared before any use that
 * would instantiate it. The preset's write and read templates are declared extern at the end, so
 * includers link to one compiled copy.
 */
#pragma once
// The JSON form of the capture preset parts: selection kinds and share
// destinations tagged by "kind", video options, delays and the plain
// enumerations (WebcamCorner keeps its capitalised names).

#include "core/model/effect_json.hpp"
#include "core/json/describe.hpp"
#include "core/model/presets.hpp"

namespace qy::json {

template <>
struct Describe<core::ImageFormat> {
    // The names are passed without their enumerators, so only their position can tie them to
    // values: keep the order in step with the enum when adding or moving one.
    static constexpr auto desc = enumeration<core::ImageFormat>(
        "ImageFormat", {"png", "jpeg", "gif", "bmp", "tiff", "webp", "ico", "pdf", "project"});
};

template <>
struct Describe<core::selection_kind::FixedRegion> {
    using T = core::selection_kind::FixedRegion;
    // Each key is a literal separate from the member pointer, so renaming a member leaves the JSON
    // key, and files already saved, unchanged.
    static constexpr auto desc =
        record<T>("FixedRegion", req("width", &T::width), req("height", &T::height));
};
template <>
struct Describe<core::SelectionKind> {
    // The kinds are not listed here but taken from SelectionKind::codes, so that table and this
    // description cannot drift apart.
    static constexpr auto desc =
        tagged<core::SelectionKind>("SelectionKind", "kind", core::SelectionKind::codes);
};

template <>
struct Describe<core::share_destination::File> {
    using T = core::share_destination::File;
    static constexpr auto desc =
        record<T>("File", opt("folder", &T::folder), req("pattern", &T::pattern),
                  req("format", &T::format), req("ask", &T::ask));
};
template <>
struct Describe<core::share_destination::Program> {
    using T = core::share_destination::Program;
    static constexpr auto desc = record<T>("Program", req("program", &T::program));
};
template <>
struct Describe<core::share_destination::Ftp> {
    using T = core::share_destination::Ftp;
    static constexpr auto desc = record<T>("Ftp", req("url", &T::url), req("user", &T::user));
};
template <>
struct Describe<core::ShareDestination> {
    // The "kind" key is named only here; the File, Program and Ftp records above list just their
    // own fields.
    static constexpr auto desc =
        tagged<core::ShareDestination>("ShareDestination", "kind", core::ShareDestination::codes);
};

template <>
struct Describe<core::WebcamCorner> {
    static constexpr auto desc = enumeration<core::WebcamCorner>(
        "WebcamCorner", {"TopLeft", "TopRight", "BottomLeft", "BottomRight"});
};

template <>
struct Describe<core::VideoOptions> {
    using T = core::VideoOptions;
    // No field here is req: two are opt and the others def, although the preset itself takes
    // "video" as req.
    static constexpr auto desc = record<T>(
        "VideoOptions", def("fps", &T::fps), def("record_cursor", &T::record_cursor),
        def("highlight_clicks", &T::highlight_clicks), def("microphone", &T::microphone),
        opt("microphone_device", &T::microphone_device), def("system_audio", &T::system_audio),
        def("webcam", &T::webcam), def("countdown", &T::countdown),
        opt("max_duration_secs", &T::max_duration_secs),
        def("downsample_retina", &T::downsample_retina), def("reduce_noise", &T::reduce_noise),
        def("webcam_device", &T::webcam_device), def("webcam_corner", &T::webcam_corner),
        def("webcam_size", &T::webcam_size), def("webcam_circular", &T::webcam_circular),
        def("webcam_border", &T::webcam_border));
};

template <>
struct Describe<core::CaptureMode> {
    static constexpr auto desc =
        enumeration<core::CaptureMode>("CaptureMode", {"all_in_one", "image", "video"});
};
template <>
struct Describe<core::OpenIn> {
    static constexpr auto desc =
        enumeration<core::OpenIn>("OpenIn", {"editor", "library_only", "none"});
};

template <>
struct Describe<core::DelayOptions> {
    using T = core::DelayOptions;
    static constexpr auto desc = record<T>(
        "DelayOptions", req("enabled", &T::enabled), req("seconds", &T::seconds),
        opt("repeat_interval", &T::repeat_interval), def("repeat_count", &T::repeat_count));
};

template <>
struct Describe<core::CapturePreset> {
    using T = core::CapturePreset;
    // Only hotkey is opt and only copy_text_only is def; a further field added as req would also
    // be demanded of presets saved before it existed.
    static constexpr auto desc =
        record<T>("CapturePreset", req("id", &T::id), req("name", &T::name), req("mode", &T::mode),
                  req("selection", &T::selection), req("capture_cursor", &T::capture_cursor),
                  req("copy_to_clipboard", &T::copy_to_clipboard), req("open_in", &T::open_in),
                  req("delay", &T::delay), req("effects", &T::effects), req("share", &T::share),
                  opt("hotkey", &T::hotkey), req("video", &T::video),
                  def("copy_text_only", &T::copy_text_only));
};

// Presets are read and written with the settings and by the capture helper;
// their codec's work is compiled once, in presets_json.cpp.
namespace detail {
// Extern stops each including file from instantiating these itself; a changed signature must be
// changed in the matching definition too.
extern template void write_fields(Writer&, const core::CapturePreset&);
// Text and Buffer are distinct input types, so each needs an instantiation of its own.
extern template bool read_record(Text&, core::CapturePreset&, std::string_view, std::string_view);
extern template bool read_record(Buffer&, core::CapturePreset&, std::string_view, std::string_view);
}  // namespace detail

}  // namespace qy::json
