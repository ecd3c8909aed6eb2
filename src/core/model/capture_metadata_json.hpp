#pragma once
// The JSON form of capture metadata: CaptureType by its name (read straight:
// a string or {"name": null}), the creation time as an RFC 3339 string, and
// the ten-key CaptureMetadata record with its reading defaults.

#include "core/model/capture_metadata.hpp"
#include "core/json/codec.hpp"
#include "core/json/describe.hpp"

namespace qy::json {

template <>
struct Describe<core::CaptureType> {
    static constexpr auto desc = EnumDesc<core::CaptureType, 15>{
        core::EnumCodes<core::CaptureType>::name, core::EnumCodes<core::CaptureType>::codes};
};

template <>
struct Describe<core::CaptureMetadata> {
    using T = core::CaptureMetadata;
    // Absent keys read as region, no texts, an empty os, scale 1, no tags,
    // not flagged: the record's initial values, not make_default().
    static constexpr auto desc = record<T>(
        "CaptureMetadata", req("created", &T::created), def("capture_type", &T::capture_type),
        opt("app_name", &T::app_name), opt("window_title", &T::window_title), opt("url", &T::url),
        def("os", &T::os), opt("user", &T::user), def("scale_factor", &T::scale_factor),
        def("tags", &T::tags), def("flagged", &T::flagged));
};

}  // namespace qy::json
