/*
 * Gives ObjectKind its memberwise copies and moves, and compares through base() so that the
 * variant's own == runs instead of recursing.
 */
#include "core/model/object.hpp"

namespace qy::core {

ObjectKind::ObjectKind(const ObjectKind&) = default;
ObjectKind::ObjectKind(ObjectKind&&) noexcept = default;
ObjectKind& ObjectKind::operator=(const ObjectKind&) = default;
ObjectKind& ObjectKind::operator=(ObjectKind&&) noexcept = default;
ObjectKind::~ObjectKind() = default;
bool ObjectKind::operator==(const ObjectKind& o) const { return base() == o.base(); }

}  // namespace qy::core
