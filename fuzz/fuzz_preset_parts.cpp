// The capture helper and the settings file read these records from text
// that another process or the user wrote: any input must give a value or an
// error, and a value must write and read back to itself.

#include "core/model/effect_json.hpp"
#include "core/json/json.hpp"
#include "core/model/object_json.hpp"
#include "core/model/presets_json.hpp"
#include "core/model/tools_json.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <class T>
void round_trip(std::string_view text) {
    auto value = qy::json::from_json<T>(text);
    if (!value) return;
    for (auto form : {qy::json::Form::Pretty, qy::json::Form::Compact}) {
        const std::string written = qy::json::to_json(*value, form);
        auto back = qy::json::from_json<T>(written);
        if (!back) std::abort();
        // NaN sizes are written as finite numbers, so compare the texts.
        if (qy::json::to_json(*back, form) != written) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 7) {
        case 0:
            round_trip<qy::core::SelectionKind>(text);
            break;
        case 1:
            round_trip<qy::core::ShareDestination>(text);
            break;
        case 2:
            round_trip<qy::core::VideoOptions>(text);
            break;
        case 3:
            round_trip<qy::core::DelayOptions>(text);
            break;
        case 4:
            round_trip<std::map<qy::core::Tool, std::vector<qy::core::Tool>>>(text);
            break;
        case 5:
            round_trip<std::vector<qy::core::CapturePreset>>(text);
            break;
        case 6:
            round_trip<qy::core::ToolSettings>(text);
            break;
    }
    return 0;
}
