/*
 * Holds the one explicit instantiation of the effect codec's tagged functions.
 */
#include "core/model/effect_json.hpp"

namespace qy::json::detail {

template void write_tagged(Writer&, const core::Effect&);
template bool read_tagged(Text&, core::Effect&);
template bool read_tagged(Buffer&, core::Effect&);

}  // namespace qy::json::detail
