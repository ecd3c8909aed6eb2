/*
 * Holds the one instantiation of the Object writer and both readers that other files link to.
 */
#include "core/model/object_json.hpp"

namespace qy::json::detail {

template void write_fields(Writer&, const core::Object&);
template bool read_record(Text&, core::Object&, std::string_view, std::string_view);
template bool read_record(Buffer&, core::Object&, std::string_view, std::string_view);

}  // namespace qy::json::detail
