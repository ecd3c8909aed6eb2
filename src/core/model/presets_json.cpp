/*
 * Supplies the explicit instantiations that the header's extern template declarations rely on;
 * without them, code using the preset codec would not link.
 */
#include "core/model/presets_json.hpp"

namespace qy::json::detail {

template void write_fields(Writer&, const core::CapturePreset&);
template bool read_record(Text&, core::CapturePreset&, std::string_view, std::string_view);
template bool read_record(Buffer&, core::CapturePreset&, std::string_view, std::string_view);

}  // namespace qy::json::detail
