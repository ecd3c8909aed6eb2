/*
 * Gives StampSource its memberwise copies and moves, and compares through base(), so two sources
 * are equal when alternative and record both match.
 */
#include "core/model/object/kinds.hpp"

namespace qy::core {

StampSource::StampSource(const StampSource&) = default;
StampSource::StampSource(StampSource&&) noexcept = default;
StampSource& StampSource::operator=(const StampSource&) = default;
StampSource& StampSource::operator=(StampSource&&) noexcept = default;
StampSource::~StampSource() = default;
bool StampSource::operator==(const StampSource& o) const { return base() == o.base(); }

}  // namespace qy::core
