// The helper protocol's JSON forms, declared once for both directions.

#include "app/capture/helper/protocol.hpp"

#include "app/shell/screen_region_json.hpp"

#include "core/model/capture_metadata_json.hpp"
#include "core/json/json.hpp"
#include "core/model/presets_json.hpp"

namespace qy::json {

using namespace qy::app::capture_ui::helper;

// The quoted names are the JSON keys and are independent of the C++ members. A member can be
// renamed freely, but a changed key must change on both sides of the protocol at once.
template <>
struct Describe<SelectRequest> {
    using T = SelectRequest;
    static constexpr auto desc = record<T>(
        "SelectRequest", req("mode", &T::mode), req("selection", &T::selection),
        req("delay_secs", &T::delay_secs), req("show_magnifier", &T::show_magnifier),
        req("show_crosshairs", &T::show_crosshairs), req("show_help", &T::show_help),
        req("capture_cursor", &T::capture_cursor), opt("previous_region", &T::previous_region),
        req("output_dir", &T::output_dir), def("exclude_pid", &T::exclude_pid));
};

// The forms of region and video are not spelled out here but come from their own types, so a
// change to those types also changes this request.
template <>
struct Describe<RecordRequest> {
    using T = RecordRequest;
    static constexpr auto desc =
        record<T>("RecordRequest", req("region", &T::region), req("video", &T::video),
                  req("output", &T::output), req("countdown", &T::countdown),
                  req("auto_start", &T::auto_start));
};

// The two fields match the parameters of serve_panoramic. No direction is sent, because the user
// picks it in the window.
template <>
struct Describe<request::Panoramic> {
    using T = request::Panoramic;
    static constexpr auto desc =
        record<T>("Panoramic", req("region", &T::region), req("output", &T::output));
};
// Unlike Panoramic, the direction travels with the request, as horizontal.
template <>
struct Describe<request::Scrolling> {
    using T = request::Scrolling;
    static constexpr auto desc =
        record<T>("Scrolling", req("region", &T::region), req("output", &T::output),
                  req("horizontal", &T::horizontal));
};
// Names a folder instead of a single output, in line with the Steps response, which has a path for
// each item.
template <>
struct Describe<request::StepCapture> {
    using T = request::StepCapture;
    static constexpr auto desc = record<T>("StepCapture", req("output_dir", &T::output_dir));
};
template <>
struct Describe<request::Countdown> {
    using T = request::Countdown;
    static constexpr auto desc = record<T>("Countdown", req("secs", &T::secs));
};

// The names carry no types, so their order is what ties them to the alternatives of HelperRequest.
// A new kind has to go in at the same position in both, or requests would be read as the wrong
// kind.
template <>
struct Describe<HelperRequest> {
    static constexpr auto desc = external<HelperRequest>(
        "HelperRequest",
        {"Select", "Record", "Panoramic", "Scrolling", "StepCapture", "Countdown"});
};

// Also the form of the Text response, whose codec below passes straight through to this one, so a
// changed field affects both.
template <>
struct Describe<ImageResult> {
    using T = ImageResult;
    static constexpr auto desc = record<T>(
        "ImageResult", req("path", &T::path), req("region", &T::region), req("scale", &T::scale),
        req("capture_type", &T::capture_type), opt("app_name", &T::app_name),
        opt("window_title", &T::window_title), opt("cursor", &T::cursor));
};

// Steps is a list of these, so a key changed here changes each entry of that response.
template <>
struct Describe<StepItem> {
    using T = StepItem;
    static constexpr auto desc =
        record<T>("StepItem", req("path", &T::path), req("click", &T::click),
                  req("title", &T::title), req("app", &T::app));
};

template <>
struct Describe<response::StartVideo> {
    using T = response::StartVideo;
    static constexpr auto desc = record<T>("StartVideo", req("region", &T::region));
};
// Holds only the region. A Panoramic request also requires an output, so whoever turns this answer
// into one has to supply that path.
template <>
struct Describe<response::StartPanoramic> {
    using T = response::StartPanoramic;
    static constexpr auto desc = record<T>("StartPanoramic", req("region", &T::region));
};
// Carries the region and direction of a Scrolling request, but again not its output.
template <>
struct Describe<response::StartScrolling> {
    using T = response::StartScrolling;
    static constexpr auto desc =
        record<T>("StartScrolling", req("region", &T::region), req("horizontal", &T::horizontal));
};
template <>
struct Describe<response::Video> {
    using T = response::Video;
    static constexpr auto desc =
        record<T>("Video", req("path", &T::path), req("width", &T::width),
                  req("height", &T::height), req("duration_secs", &T::duration_secs),
                  req("has_audio", &T::has_audio), opt("video", &T::video));
};
template <>
struct Describe<response::Steps> {
    using T = response::Steps;
    static constexpr auto desc = record<T>("Steps", req("items", &T::items));
};

// Text carries its ImageResult directly, Error its message as a bare string.
template <>
struct Codec<response::Text> {
    // Writes the image's fields with no wrapping "image" key; read() must mirror this, or a
    // written Text could not be read back.
    static void write(Writer& w, const response::Text& v) { Codec<ImageResult>::write(w, v.image); }
    template <class Src>
    static bool read(Src& src, response::Text& out) {
        return Codec<ImageResult>::read(src, out.image);
    }
};
template <>
struct Codec<response::Error> {
    static void write(Writer& w, const response::Error& v) { w.string(v.message); }
    template <class Src>
    static bool read(Src& src, response::Error& out) {
        // Decodes straight into the message, and a payload the string codec refuses makes this
        // read fail too.
        return Codec<std::string>::read(src, out.message);
    }
};

// Matched by position, as for HelperRequest. It stands after the descriptions of its alternatives
// because a specialization must be declared before the first use that would instantiate it.
template <>
struct Describe<HelperResponse> {
    static constexpr auto desc = external<HelperResponse>(
        "HelperResponse", {"Cancelled", "Image", "StartVideo", "StartPanoramic", "StartScrolling",
                           "Text", "Video", "Steps", "Done", "Error"});
};

}  // namespace qy::json

namespace qy::app::capture_ui::helper {

std::string encode_request(const HelperRequest& request) {
    return json::to_json(request, json::Form::Compact);
}

// Both encoders use the compact form. result_line depends on it, since the response has to fit on
// one line.
std::string encode_response(const HelperResponse& response) {
    return json::to_json(response, json::Form::Compact);
}

// Text that does not decode comes back as the error of the Result, which the caller has to check.
Result<HelperRequest> decode_request(std::string_view text) {
    return json::from_json<HelperRequest>(text);
}

Result<HelperResponse> decode_response(std::string_view text) {
    return json::from_json<HelperResponse>(text);
}

// Puts the JSON directly after the tag, with no separator and no line end, so the caller has to
// end the line. Anything added between the two would break decode_result_line, which cuts off
// exactly the tag's length.
std::string result_line(const HelperResponse& response) {
    std::string line;
    line.reserve(128);
    line.append(k_result_tag);
    line.append(encode_response(response));
    return line;
}

// Looks at the prefix only: a tagged line with broken JSON passes here and fails later in
// decode_result_line.
bool is_result_line(std::string_view line) { return line.starts_with(k_result_tag); }

Result<HelperResponse> decode_result_line(std::string_view line) {
    // Callers must test the line with is_result_line first. Without the tag, substr would cut off
    // part of the real text, or throw when the line is shorter than the tag.
    QY_ASSERT(is_result_line(line));
    return decode_response(line.substr(k_result_tag.size()));
}

}  // namespace qy::app::capture_ui::helper
