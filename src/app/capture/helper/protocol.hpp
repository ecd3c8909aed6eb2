#pragma once
// What the application and its capture helper process say to each other: the
// request (a compact JSON file the helper reads) and the answer (the last
// standard-output line that starts with "QYRESULT:"). Both sides use these
// records and this codec only.

#include "core/basics/error.hpp"
#include "core/basics/geom.hpp"
#include "core/model/capture_metadata.hpp"
#include "core/model/presets.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qy::app::capture_ui::helper {

// [SECTION] Requests

struct SelectRequest {
    core::CaptureMode mode = core::CaptureMode::AllInOne;
    core::SelectionKind selection;
    std::uint32_t delay_secs = 0;
    bool show_magnifier = true;
    bool show_crosshairs = true;
    bool show_help = true;
    bool capture_cursor = false;
    std::optional<core::IRect> previous_region;
    std::string output_dir;
    std::uint32_t exclude_pid = 0;  // 0 when the key is missing
    bool operator==(const SelectRequest&) const = default;
};

struct RecordRequest {
    core::IRect region;
    core::VideoOptions video;
    std::string output;
    bool countdown = false;
    bool auto_start = false;
    bool operator==(const RecordRequest&) const = default;
};

namespace request {
struct Panoramic {
    core::IRect region;
    std::string output;
    bool operator==(const Panoramic&) const = default;
};
struct Scrolling {
    core::IRect region;
    std::string output;
    bool horizontal = false;
    bool operator==(const Scrolling&) const = default;
};
struct StepCapture {
    std::string output_dir;
    bool operator==(const StepCapture&) const = default;
};
struct Countdown {
    std::uint32_t secs = 0;
    bool operator==(const Countdown&) const = default;
};
}  // namespace request

// Alternatives in the protocol's order; JSON names them by their CamelCase
// names ({"Select":{...}}).
struct HelperRequest : std::variant<SelectRequest, RecordRequest, request::Panoramic,
                                    request::Scrolling, request::StepCapture, request::Countdown> {
    using Select = SelectRequest;
    using Record = RecordRequest;
    using Panoramic = request::Panoramic;
    using Scrolling = request::Scrolling;
    using StepCapture = request::StepCapture;
    using Countdown = request::Countdown;
    using variant::variant;
    bool operator==(const HelperRequest&) const = default;
};

// [SECTION] Answers

struct ImageResult {
    std::string path;    // the PNG the helper wrote
    core::IRect region;  // in screen coordinates
    float scale = 1.0f;  // image pixels per screen pixel
    core::CaptureType capture_type = core::CaptureType::Region;
    std::optional<std::string> app_name;
    std::optional<std::string> window_title;
    std::optional<std::array<float, 2>> cursor;
    bool operator==(const ImageResult&) const = default;
};

struct StepItem {
    std::string path;
    std::array<float, 2> click{};
    std::string title;
    std::string app;
    bool operator==(const StepItem&) const = default;
};

namespace response {
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
// Grab Text carries the same record as Image; a type of its own keeps the
// two alternatives apart.
struct Text {
    ImageResult image;
    bool operator==(const Text&) const = default;
};
struct StartVideo {
    core::IRect region;
    bool operator==(const StartVideo&) const = default;
};
struct StartPanoramic {
    core::IRect region;
    bool operator==(const StartPanoramic&) const = default;
};
struct StartScrolling {
    core::IRect region;
    bool horizontal = false;
    bool operator==(const StartScrolling&) const = default;
};
struct Video {
    std::string path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float duration_secs = 0.0f;
    bool has_audio = false;
    std::optional<core::VideoOptions> video;
    bool operator==(const Video&) const = default;
};
struct Steps {
    std::vector<StepItem> items;
    bool operator==(const Steps&) const = default;
};
struct Done {
    bool operator==(const Done&) const = default;
};
struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};
}  // namespace response

struct HelperResponse
    : std::variant<response::Cancelled, ImageResult, response::StartVideo, response::StartPanoramic,
                   response::StartScrolling, response::Text, response::Video, response::Steps,
                   response::Done, response::Error> {
    using Cancelled = response::Cancelled;
    using Image = ImageResult;
    using StartVideo = response::StartVideo;
    using StartPanoramic = response::StartPanoramic;
    using StartScrolling = response::StartScrolling;
    using Text = response::Text;
    using Video = response::Video;
    using Steps = response::Steps;
    using Done = response::Done;
    using Error = response::Error;
    using variant::variant;
    bool operator==(const HelperResponse&) const = default;

    static HelperResponse error(std::string message) { return Error{std::move(message)}; }
};

// [SECTION] Codec

inline constexpr std::string_view k_result_tag = "QYRESULT:";

// Compact JSON, as the request file and the result line carry it.
std::string encode_request(const HelperRequest& request);
std::string encode_response(const HelperResponse& response);

// Exactly one JSON value; white space may follow it, nothing else. The
// error is the JSON reader's message with its position.
Result<HelperRequest> decode_request(std::string_view text);
Result<HelperResponse> decode_response(std::string_view text);

// "QYRESULT:" followed by the compact answer, without the line feed.
std::string result_line(const HelperResponse& response);

// Whether `line` (without its line feed) is a result line: it begins with the
// tag itself, case-sensitive, at the very first byte.
bool is_result_line(std::string_view line);

// Decodes what follows the tag of a result line.
Result<HelperResponse> decode_result_line(std::string_view line);

}  // namespace qy::app::capture_ui::helper
