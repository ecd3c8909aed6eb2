#pragma once
// The JSON form of a screen region, shared by the capture helper's protocol
// and the settings file's last capture region: {"x", "y", "w", "h"}, every
// key required, or an array of exactly those four. Messages name the record
// "GRect", as the helper protocol has always called it.

#include "core/basics/geom.hpp"
#include "core/json/describe.hpp"

template <>
struct qy::json::Describe<qy::core::IRect> {
    using T = qy::core::IRect;
    static constexpr auto desc =
        record<T>("GRect", req("x", &T::x), req("y", &T::y), req("w", &T::w), req("h", &T::h));
};
